"""The operations the leak walk (tests/support/leak_walk.py) repeats: each public operation of the
stores (SQLite, in memory, Qdrant's stand-in, and the PostgreSQL and Redis servers of the store
tests), the records, the runtimes, the knowledge base, workflows with their checkpoints, approval and
resume, tools, the providers and agent runs (streamed too) over the loopback chat model, MCP over a
small stdio server (the current client and the older one), OTLP export to a loopback receiver, the
event emitter, plugins, the Engine, organizations, swarms, RAG, logging, the configuration and the
prediction ledger, and their refusals: a bad number, a bad type, an unknown key, another tenant, a
missing record, a user's callback or override that raises, a cancelled call and a time-out. Rows whose
objects take calls from any thread are walked again from four threads at once (`THREADED`).

A row is a generator over the walk's `Env`: what it builds before the `yield` is built once, the `Op`
it yields is called thousands of times, and what follows the `yield` closes what it opened. A store a
row writes to is a SQLite file, or deletes what the call wrote, so that what the writes keep is on
disk, not in memory; a write to an in-memory store replaces the one record it wrote before. The rows
whose calls commit to a file or cross a process count fewer calls per window (one or two thousand), so
that the walk stays quick.

`ROWS` lists them in order. A row that fills a bounded cache names the cache and its bound in `bound`.
"""
from __future__ import annotations

import asyncio
import dataclasses
import datetime as dt
import json
import logging
import sys

from leak_walk import Op, Row, advance

ROWS: list[Row] = []


def row(id, **options):
    def add(build):
        ROWS.append(Row(id, build, **options))
        return build

    return add


class Refused(Exception):
    """What a user's callback or override raises in the rows that walk one that fails."""


WHEN = dt.datetime(2026, 5, 1, 9, 0)


def memory_record(id="r1", tenant="t1", **fields):
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType

    fields.setdefault("metadata", {"k": "v"})
    return MemoryRecord(id=id, content="content of " + id, memory_type=MemoryType.FACT, tenant=tenant, version=1,
                        created_at=WHEN, updated_at=WHEN, **fields)


def forever():
    """An awaitable that never ends (until cancelled)."""
    return asyncio.get_running_loop().create_future()


# ---- records -----------------------------------------------------------------------------------


@row("records.memory-record.round-trip")
def _(env):
    from quarlo.memory.record import MemoryRecord

    record = memory_record()
    yield Op(lambda: MemoryRecord.from_dict(record.to_dict()), watch=(record,))


@row("records.memory-record.bad-ttl")
def _(env):
    metadata = {"k": "v"}
    yield Op(lambda: memory_record(metadata=metadata, ttl=float("nan")), watch=(metadata,), refuses=ValueError)


@row("records.memory-record.from-dict-bad-type")
def _(env):
    from quarlo.memory.record import MemoryRecord

    data = memory_record().to_dict()
    del data["content"]
    yield Op(lambda: MemoryRecord.from_dict(data), watch=(data,), refuses=(KeyError, TypeError, ValueError))


@row("records.message-and-tool-call")
def _(env):
    from quarlo.core.types import Message, ToolCall

    arguments = {"a": 1}
    yield Op(lambda: (Message("user", "hi", {"x": 1}), ToolCall("c1", "t", arguments)), watch=(arguments,))


# ---- stores --------------------------------------------------------------------------------------


def _sqlite_memory(env, name="memory.db"):
    from quarlo.memory.backend.sqlite import SQLiteBackend

    store = SQLiteBackend(env.path(name))
    env.on_close(store.close)
    return store


@row("stores.sqlite-memory.put", calls=1000)
def _(env):
    store = _sqlite_memory(env)
    record = memory_record(embedding=[0.5, 0.25, 1.0])
    yield Op(lambda: store.put(record), watch=(record,))


@row("stores.sqlite-memory.get", bound="the store's cache of decoded embeddings keeps at most max_cached_vectors "
                                      "(4 here; no cap by default), in native memory")
def _(env):
    from quarlo.memory.backend.sqlite import SQLiteBackend

    store = SQLiteBackend(env.path("memory.db"), max_cached_vectors=4)
    env.on_close(store.close)
    for i in range(6):
        env.run(store.put(memory_record(f"r{i}", embedding=[0.5, 0.25, float(i)])))
    tenant = "t" + "1"

    async def call():
        for i in range(6):
            await store.get(f"r{i}", tenant)

    yield Op(call, watch=(tenant,))


@row("stores.sqlite-memory.get-missing")
def _(env):
    store = _sqlite_memory(env)
    env.run(store.put(memory_record()))
    tenant = "t" + "1"
    yield Op(lambda: store.get("absent", tenant), watch=(tenant,))


@row("stores.sqlite-memory.get-other-tenant")
def _(env):
    store = _sqlite_memory(env)
    env.run(store.put(memory_record()))
    tenant = "t" + "2"
    yield Op(lambda: store.get("r1", tenant), watch=(tenant,))


@row("stores.sqlite-memory.query-and-search")
def _(env):
    store = _sqlite_memory(env)
    for i in range(5):
        env.run(store.put(memory_record(f"r{i}", embedding=[0.5, i, 1.0])))
    query = [0.5, 1.0, 1.0]

    async def call():
        await store.query(tenant="t1", limit=3)
        await store.search(query, tenant="t1", limit=2)
        await store.count("t1")

    yield Op(call, watch=(query,))


@row("stores.sqlite-memory.search-bad-number")
def _(env):
    store = _sqlite_memory(env)
    env.run(store.put(memory_record(embedding=[0.5, 0.25, 1.0])))
    query = [0.5, float("nan"), 1.0]
    yield Op(lambda: store.search(query, tenant="t1"), watch=(query,), refuses=ValueError)


@row("stores.sqlite-memory.put-bad-type")
def _(env):
    store = _sqlite_memory(env)
    given = {"id": "x"}
    yield Op(lambda: store.put(given), watch=(given,), refuses=(TypeError, AttributeError, ValueError))


@row("stores.sqlite-memory.delete-missing")
def _(env):
    store = _sqlite_memory(env)
    yield Op(lambda: store.delete("absent", "t1"))


@row("stores.sqlite-memory.cancelled", calls=1000)
def _(env):
    store = _sqlite_memory(env)
    record = memory_record()
    # Each cancelled write still runs; the store's next operation comes after them.
    yield Op(lambda: store.put(record), watch=(record,), cancel=True, settle=lambda: store.count())


@row("stores.in-memory.put-get-delete")
def _(env):
    from quarlo.memory.backend import InMemoryBackend

    store = InMemoryBackend()
    record = memory_record()

    async def call():
        await store.put(record)
        await store.get("r1", "t1")
        await store.get("r1", "other")
        await store.delete("r1", "t1")

    yield Op(call, watch=(record,))


@row("stores.in-memory.override-raises")
def _(env):
    from quarlo.memory.backend import InMemoryBackend
    from quarlo.memory.repositories import MemoryReadRepository

    class Failing(InMemoryBackend):
        async def get(self, id, tenant=None):
            raise Refused(id)

    repository = MemoryReadRepository(Failing())
    yield Op(lambda: repository.get("r1", "t1"), refuses=Exception)


def _qdrant(env):
    from quarlo.memory.backend.qdrant import QdrantBackend

    url = env.serve("""
from qdrant_standin import QdrantStandIn

class Unrecorded(list):
    def append(self, item):
        pass

def make():
    standin = QdrantStandIn()
    standin.requests = Unrecorded()
    return standin
""")
    return QdrantBackend(url, vector_size=3)


@row("stores.qdrant.put-get", calls=1000)
def _(env):
    store = _qdrant(env)
    record = memory_record(embedding=[0.5, 0.25, 1.0])

    async def call():
        await store.put(record)
        await store.get("r1", "t1")

    yield Op(call, watch=(record,))


@row("stores.qdrant.point-namespace")
def _(env):
    from quarlo.memory.backend.qdrant import QdrantBackend

    yield Op(lambda: QdrantBackend._POINT_NS)


@row("stores.sqlite-prediction.put-get", calls=2000)
def _(env):
    from quarlo.runtime.prediction.sqlite import SQLitePredictionStore

    store = SQLitePredictionStore(env.path("ledger.db"))
    env.on_close(store.close)
    runtime = _ledger(store)
    view = env.run(runtime.predict(_plan()))
    ident = view.prediction.id

    async def call():
        await store.get(ident)
        await store.get(ident, tenant="other")
        await store.list_evidence(ident)

    yield Op(call, watch=(ident,))


@row("stores.memory-cache.set-get", bound="the cache keeps at most max_size entries (8 here; 1000 by default), "
                                          "dropping the least recently used")
def _(env):
    from quarlo.foundation.cache.memory import MemoryCache

    cache = MemoryCache(max_size=8)
    value = {"v": 1}
    keys = [f"k{i}" for i in range(12)]

    async def call():
        for key in keys:
            await cache.set(key, value)
            await cache.get(key)
        await cache.get("absent")
        await cache.delete("k0")

    yield Op(call, watch=(value,))


@row("stores.memory-cache.bad-ttl")
def _(env):
    from quarlo.foundation.cache.memory import MemoryCache

    cache = MemoryCache(max_size=8)
    value = {"v": 1}
    yield Op(lambda: cache.set("k", value, ttl=float("nan")), watch=(value,), refuses=ValueError)


# ---- the memory runtime --------------------------------------------------------------------------


def _memory_runtime(env, backend=None):
    from walk_rows import memory_runtime

    from quarlo.memory.strategy.keyword import KeywordStrategy

    return memory_runtime(backend if backend is not None else _sqlite_memory(env), KeywordStrategy())


@row("memory.runtime.store", calls=1000)
def _(env):
    from quarlo.memory.tenant import TenantContext

    runtime = _memory_runtime(env)
    record = memory_record(user_id="u1")
    context = TenantContext("t1", user_id="u1")
    yield Op(lambda: runtime.store(record, context), watch=(record, context))


@row("memory.runtime.search", calls=2000)
def _(env):
    from quarlo.memory.contracts import MemorySearchQuery
    from quarlo.memory.tenant import TenantContext

    runtime = _memory_runtime(env)
    context = TenantContext("t1", user_id="u1")
    for i, text in enumerate(("quarterly budget review", "release design review", "weekly roadmap meeting")):
        env.run(runtime.store(_text_record(f"m{i}", text), context))
    query = MemorySearchQuery(text="budget review")

    async def call():
        await runtime.search(query, context)
        await runtime.get("m0", "t1")
        await runtime.get("m0", "t2")

    yield Op(call, watch=(query, context))


@row("memory.runtime.search-other-tenant")
def _(env):
    from quarlo.memory.contracts import MemorySearchQuery
    from quarlo.memory.tenant import TenantContext

    runtime = _memory_runtime(env)
    env.run(runtime.store(_text_record("m0", "quarterly budget review"), TenantContext("t1", user_id="u1")))
    query = MemorySearchQuery(text="budget review")
    context = TenantContext("t2", user_id="u2")
    yield Op(lambda: runtime.search(query, context), watch=(query, context))


@row("memory.runtime.delete-missing")
def _(env):
    from quarlo.memory.tenant import TenantContext

    runtime = _memory_runtime(env)
    context = TenantContext("t1", user_id="u1")
    yield Op(lambda: runtime.delete("absent", context), watch=(context,))


@row("memory.runtime.store-bad-type")
def _(env):
    from quarlo.memory.tenant import TenantContext

    runtime = _memory_runtime(env)
    context = TenantContext("t1", user_id="u1")
    given = {"id": "m0"}
    yield Op(lambda: runtime.store(given, context), watch=(given, context), refuses=Exception)


@row("memory.runtime.backend-raises")
def _(env):
    from quarlo.memory.backend import InMemoryBackend
    from quarlo.memory.contracts import MemorySearchQuery
    from quarlo.memory.tenant import TenantContext

    class Failing(InMemoryBackend):
        async def query(self, **filters):
            raise Refused("query")

    runtime = _memory_runtime(env, Failing())
    query = MemorySearchQuery(text="budget review")
    context = TenantContext("t1", user_id="u1")
    yield Op(lambda: runtime.search(query, context), watch=(query, context))


def _text_record(id, text):
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType

    return MemoryRecord(id=id, content=text, memory_type=MemoryType.FACT, tenant="t1", version=1, metadata={},
                        created_at=WHEN, updated_at=WHEN, user_id="u1")


# ---- the prediction ledger -----------------------------------------------------------------------


def _plan(comparator="exact", **extra):
    from quarlo.runtime.prediction import BasisRef, Falsifier, PredictionPlan

    extra.setdefault("basis", (BasisRef("doc", "1"),))
    return PredictionPlan("will it rise?", "it rises", Falsifier(comparator, "up", None, ("application", "monitoring")),
                          WHEN + dt.timedelta(hours=6), "ann", **extra)


def _ledger(store=None):
    from quarlo.runtime.prediction.comparators import builtin_comparators
    from quarlo.runtime.prediction.in_memory import InMemoryPredictionStore
    from quarlo.runtime.prediction.runtime import PredictionRuntime

    return PredictionRuntime(store if store is not None else InMemoryPredictionStore(), builtin_comparators(),
                             clock=lambda: WHEN)


def _sqlite_ledger(env):
    from quarlo.runtime.prediction.sqlite import SQLitePredictionStore

    store = SQLitePredictionStore(env.path("ledger.db"))
    env.on_close(store.close)
    return _ledger(store)


@row("ledger.predict", calls=1000, warmup=6000, bound="SQLite's page cache of the ledger's file, which each call's entry grows, "
                                          "fills to its bound (2 MB by default) in the warm-up")
def _(env):
    runtime = _sqlite_ledger(env)
    plan = _plan()
    yield Op(lambda: runtime.predict(plan, tenant="t1"), watch=(plan,))


@row("ledger.get-observe-due", calls=1000)
def _(env):
    runtime = _sqlite_ledger(env)
    ident = env.run(runtime.predict(_plan())).prediction.id
    before = WHEN + dt.timedelta(days=1)

    async def call():
        await runtime.get(ident)
        await runtime.due(before=before, limit=5)
        await runtime.list(limit=5)

    yield Op(call, watch=(ident, before))


@row("ledger.get-missing")
def _(env):
    from quarlo.runtime.prediction.errors import PredictionNotFoundError

    runtime = _sqlite_ledger(env)
    ident = "absent" + "-id"
    yield Op(lambda: runtime.get(ident), watch=(ident,), refuses=PredictionNotFoundError)


@row("ledger.get-other-tenant")
def _(env):
    from quarlo.runtime.prediction.errors import PredictionNotFoundError

    runtime = _sqlite_ledger(env)
    ident = env.run(runtime.predict(_plan(), tenant="t1")).prediction.id
    yield Op(lambda: runtime.get(ident, tenant="t2"), watch=(ident,), refuses=PredictionNotFoundError)


@row("ledger.predict-unknown-comparator")
def _(env):
    runtime = _sqlite_ledger(env)
    plan = _plan("no-such-comparator")
    yield Op(lambda: runtime.predict(plan), watch=(plan,), refuses=Exception)


@row("ledger.predict-bad-confidence")
def _(env):
    runtime = _sqlite_ledger(env)
    yield Op(lambda: runtime.predict(_plan(stated_confidence=float("nan"))), refuses=Exception)


@row("ledger.settle-bad-type")
def _(env):
    from quarlo.runtime.prediction.errors import PredictionValidationError

    runtime = _sqlite_ledger(env)
    ident = env.run(runtime.predict(_plan())).prediction.id
    yield Op(lambda: runtime.settle(ident, actual=7, observer="o", operation_id="op"), watch=(ident,),
             refuses=PredictionValidationError)


@row("ledger.observe-and-evidence", calls=1000)
def _(env):
    runtime = _sqlite_ledger(env)
    ident = env.run(runtime.predict(_plan())).prediction.id
    observer = "monitor" + "-1"

    async def call():
        # Each observation is a new entry of the ledger's file; the view is derived over all of them, so
        # the figure is for an operation whose ledger grows on disk.
        await runtime.observe(ident, actual="down", observer=observer, operation_id="op", confidence=0.5)
        await runtime.evidence(ident, limit=3)

    yield Op(call, watch=(ident, observer))


@row("ledger.abandon-settled-twice")
def _(env):
    runtime = _sqlite_ledger(env)
    ident = env.run(runtime.predict(_plan())).prediction.id
    env.run(runtime.abandon(ident, reason="first"))

    async def call():
        # Abandoning what is withdrawn already is refused or answered as it stands, the same each time.
        try:
            await runtime.abandon(ident, reason="again")
        except Exception:
            pass

    yield Op(call, watch=(ident,))


@row("ledger.in-memory-store-override-raises")
def _(env):
    from quarlo.runtime.prediction.in_memory import InMemoryPredictionStore

    class Failing(InMemoryPredictionStore):
        async def get(self, id, *, tenant=None):
            raise Refused(id)

    runtime = _ledger(Failing())
    yield Op(lambda: runtime.get("p1"), refuses=Refused)


# ---- the knowledge base --------------------------------------------------------------------------


@row("knowledge.registry.get-known")
def _(env):
    from quarlo.runtime.knowledge.contracts.models import KnowledgeSource
    from quarlo.runtime.knowledge.registries import KnowledgeRegistry

    registry = KnowledgeRegistry()
    source = KnowledgeSource("s1", "Source", "", "local", 0, WHEN)
    registry.register(source, tenant="t1")

    def call():
        registry.get("s1", tenant="t1")
        registry.list_sources(tenant="t1")

    yield Op(call, watch=(source,))


@row("knowledge.registry.unknown-tenant")
def _(env):
    from quarlo.runtime.knowledge.registries import KnowledgeRegistry

    registry = KnowledgeRegistry()
    tenant = "t" + "9"

    def call():
        registry.get("s1", tenant=tenant)
        registry.list_sources(tenant=tenant)
        registry.delete("s1", tenant=tenant)
        registry._bucket(tenant)  # the tenant's sources as a subclass reads them

    yield Op(call, watch=(tenant,))


@row("knowledge.registry.register-delete")
def _(env):
    from quarlo.runtime.knowledge.contracts.models import KnowledgeSource
    from quarlo.runtime.knowledge.registries import KnowledgeRegistry

    registry = KnowledgeRegistry()
    source = KnowledgeSource("s1", "Source", "", "local", 0, WHEN)

    def call():
        registry.register(source, tenant="t1")
        registry.delete("s1", tenant="t1")
        registry.delete("s1", tenant="t1")

    yield Op(call, watch=(source,))


def _knowledge(env, **options):
    from walk_rows import DOCS, Embedder, knowledge_stores

    from quarlo.runtime.knowledge.observability import KnowledgeObservability
    from quarlo.runtime.knowledge.pipeline.ingest import KnowledgeIngestRequest
    from quarlo.runtime.knowledge.runtime import KnowledgeRuntime

    runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Embedder(),
                               observability=KnowledgeObservability(max_records=16), **options)
    env.run(runtime.ingest(KnowledgeIngestRequest(documents=DOCS, source_id="s", chunk_size=60, chunk_overlap=0,
                                                  tenant="t1")))
    return runtime


_RETRIEVAL_LOG = "the runtime's retrieval log keeps the last max_records retrievals (16 here; 10000 by default)"


@row("knowledge.runtime.search", calls=1000, warmup=3000, bound=_RETRIEVAL_LOG)
def _(env):
    runtime = _knowledge(env)
    query = "apt package" + " mirror"

    async def call():
        for strategy in ("keyword", "semantic", "hybrid"):
            await runtime.search(query, strategy=strategy, max_results=3, tenant="t1")

    yield Op(call, watch=(query,))


@row("knowledge.runtime.search-other-tenant", bound=_RETRIEVAL_LOG)
def _(env):
    runtime = _knowledge(env)
    query = "apt package" + " mirror"
    yield Op(lambda: runtime.search(query, strategy="hybrid", max_results=3, tenant="t2"), watch=(query,))


@row("knowledge.runtime.search-unknown-strategy", bound=_RETRIEVAL_LOG)
def _(env):
    runtime = _knowledge(env)
    query = "apt package" + " mirror"
    yield Op(lambda: runtime.search(query, strategy="no-such-strategy", tenant="t1"), watch=(query,),
             refuses=Exception)


@row("knowledge.runtime.search-bad-number", bound=_RETRIEVAL_LOG)
def _(env):
    runtime = _knowledge(env)
    yield Op(lambda: runtime.search("apt", max_results=float("nan"), tenant="t1"), refuses=(TypeError, ValueError))


@row("knowledge.runtime.delete-missing-source")
def _(env):
    from quarlo.runtime.knowledge.pipeline.delete import KnowledgeDeleteRequest

    runtime = _knowledge(env)
    request = KnowledgeDeleteRequest(source_id="absent", tenant="t1")

    async def call():
        assert await runtime.delete_source("absent", tenant="t1") is False
        await runtime.delete(request)

    yield Op(call, watch=(request,), refuses=RuntimeError)


@row("knowledge.runtime.sources-and-stats")
def _(env):
    runtime = _knowledge(env)

    async def call():
        runtime.list_sources(tenant="t1")
        runtime.get_source("s", tenant="t1")
        runtime.get_source("s", tenant="t2")
        await runtime.stats(tenant="t1")

    yield Op(call)


@row("knowledge.runtime.embedder-raises", bound=_RETRIEVAL_LOG)
def _(env):
    from walk_rows import knowledge_stores

    from quarlo.runtime.knowledge.observability import KnowledgeObservability
    from quarlo.runtime.knowledge.runtime import KnowledgeRuntime

    class Failing:
        async def embed(self, text):
            raise Refused(text)

        async def batch(self, texts):
            raise Refused(texts)

    runtime = KnowledgeRuntime(storage_registry=knowledge_stores(), embedder=Failing(),
                               observability=KnowledgeObservability(max_records=16))
    query = "apt" + " mirror"
    yield Op(lambda: runtime.search(query, strategy="semantic", tenant="t1"), watch=(query,), refuses=Exception)


# ---- tools ---------------------------------------------------------------------------------------


class _Provider:
    """A tool provider whose tools are plain callables; "hang" never ends, "fail" raises."""

    name = "walk"
    priority = 50

    def __init__(self):
        self.tools = {"echo": lambda **kw: kw, "fail": self._fail, "hang": forever}

    @staticmethod
    def _fail(**kw):
        raise Refused("fail")

    async def has_tool(self, name):
        return name in self.tools

    async def describe(self, name):
        from quarlo.tools import ToolCategory, ToolDescriptor

        return ToolDescriptor(name, "1.0", ToolCategory.CUSTOM, self.name, name + " tool")

    async def list_tools(self):
        return [await self.describe(n) for n in self.tools]

    async def execute(self, tool_call, context):
        result = self.tools[tool_call.name](**tool_call.arguments)
        if asyncio.isfuture(result) or asyncio.iscoroutine(result):
            result = await result
        return result

    async def health_check(self):
        return True


def _tool_runtime(**policy):
    from quarlo.tools import RetryPolicy, ToolExecutionPolicy, ToolProviderRegistry, ToolRuntime
    from quarlo.tools.policy import CircuitBreaker

    registry = ToolProviderRegistry()
    registry.register(_Provider())
    policy.setdefault("retry", RetryPolicy(max_retries=0))
    policy.setdefault("circuit_breaker", CircuitBreaker(failure_threshold=10**9))
    return ToolRuntime(registry, policy=ToolExecutionPolicy(**policy))


@row("tools.runtime.execute")
def _(env):
    from quarlo.core.types import ToolCall

    runtime = _tool_runtime()
    call = ToolCall("c1", "echo", {"a": 1})
    context = object()
    yield Op(lambda: runtime.execute(call, context), watch=(call, context))


@row("tools.runtime.describe-and-list")
def _(env):
    runtime = _tool_runtime()

    async def call():
        await runtime.describe("echo")
        await runtime.describe("absent")
        await runtime.list_tools()

    yield Op(call)


@row("tools.runtime.unknown-tool")
def _(env):
    from quarlo.core.types import ToolCall
    from quarlo.errors.tool import ToolNotFoundError

    runtime = _tool_runtime()
    call = ToolCall("c1", "absent", {})
    yield Op(lambda: runtime.execute(call, None), watch=(call,), refuses=ToolNotFoundError)


@row("tools.runtime.tool-raises")
def _(env):
    from quarlo.core.types import ToolCall

    runtime = _tool_runtime()
    call = ToolCall("c1", "fail", {})

    async def failed():
        result = await runtime.execute(call, None)
        assert not result.success and result.error_code

    yield Op(failed, watch=(call,))


@row("tools.runtime.time-out")
def _(env):
    from quarlo.core.types import ToolCall
    from quarlo.errors.tool import ToolTimeoutError

    runtime = _tool_runtime(timeout_ms=0)
    call = ToolCall("c1", "hang", {})

    async def timed_out():
        result = await runtime.execute(call, None)
        assert not result.success and result.error_code == ToolTimeoutError.__name__, result.error_code

    yield Op(timed_out, watch=(call,))


@row("tools.runtime.cancelled")
def _(env):
    from quarlo.core.types import ToolCall

    runtime = _tool_runtime()
    call = ToolCall("c1", "hang", {})
    yield Op(lambda: runtime.execute(call, None), watch=(call,), cancel=True)


@row("tools.policy.bad-number")
def _(env):
    from quarlo.tools import ToolExecutionPolicy

    yield Op(lambda: ToolExecutionPolicy(timeout_ms=float("nan")), refuses=ValueError)


@row("tools.calculator")
def _(env):
    from quarlo.tools.builtin import CalculatorTool

    tool = CalculatorTool()
    arguments = {"expression": "6*7"}
    yield Op(lambda: tool.execute(**arguments), watch=(arguments,))


@row("tools.calculator-bad-expression")
def _(env):
    from quarlo.tools.builtin import CalculatorTool

    tool = CalculatorTool()
    yield Op(lambda: tool.execute(expression="6*"), refuses=Exception)


# ---- runtimes: the request pipeline --------------------------------------------------------------


def _pipeline_parts():
    from quarlo.runtime import Interceptor, Stage, StageResult, StageStatus

    class Step(Stage):
        def __init__(self, raises=None):
            self.raises = raises  # the class of the error raised afresh by each run

        @property
        def name(self):
            return "step"

        @property
        def priority(self):
            return 100

        @property
        def required_permissions(self):
            return []

        async def execute(self, context, next_stage):
            if self.raises is not None:
                raise self.raises("stage")
            return StageResult(StageStatus.CONTINUE, data="done")

    class Around(Interceptor):
        @property
        def name(self):
            return "around"

        @property
        def priority(self):
            return 10

        async def intercept(self, context, handler):
            return await handler(context)

    return Step, Around


@row("runtime.pipeline.execute")
def _(env):
    from quarlo.core.types import Request
    from quarlo.runtime import PipelineExecutor

    Step, Around = _pipeline_parts()
    pipeline = PipelineExecutor(stages=[Step()])
    pipeline.add_interceptor(Around())
    request = Request("r1", {"q": 1})
    yield Op(lambda: pipeline.execute(request), watch=(request,))


@row("runtime.pipeline.stage-raises")
def _(env):
    from quarlo.core.types import Request
    from quarlo.runtime import PipelineExecutor

    Step, _ = _pipeline_parts()
    pipeline = PipelineExecutor(stages=[Step(raises=Refused)])
    request = Request("r1", {"q": 1})
    yield Op(lambda: pipeline.execute(request), watch=(request,))


@row("runtime.pipeline.add-interceptor")
def _(env):
    from quarlo.runtime import PipelineExecutor

    Step, Around = _pipeline_parts()
    interceptor = Around()
    # A fresh pipeline each call: the interceptor list it grows goes with it.
    yield Op(lambda: PipelineExecutor().add_interceptor(interceptor), watch=(interceptor,))


@row("runtime.pipeline.add-interceptor-bad-type")
def _(env):
    from quarlo.runtime import PipelineExecutor

    pipeline = PipelineExecutor()
    given = object()
    yield Op(lambda: pipeline.add_interceptor(given), watch=(given,), refuses=TypeError)


@row("runtime.pipeline.cancelled")
def _(env):
    from quarlo.core.types import Request
    from quarlo.runtime import PipelineExecutor, Stage, StageResult, StageStatus

    class Waits(Stage):
        name = "waits"
        priority = 100
        required_permissions = []

        async def execute(self, context, next_stage):
            await forever()
            return StageResult(StageStatus.CONTINUE)

    pipeline = PipelineExecutor(stages=[Waits()])
    request = Request("r1", {"q": 1})
    yield Op(lambda: pipeline.execute(request), watch=(request,), cancel=True)


# ---- workflows -----------------------------------------------------------------------------------


def _workflow(env, nodes, edges, executors=()):
    from walk_rows import Step

    from quarlo.runtime.workflow.checkpoint import SQLiteCheckpointManager
    from quarlo.runtime.workflow.contracts import WorkflowDefinition
    from quarlo.runtime.workflow.engine import WorkflowEngine
    from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry
    from quarlo.runtime.workflow.runtime import WorkflowRuntime

    engine = WorkflowEngine()
    for executor in (Step(), *executors):
        engine.register_executor(executor)
    # Checkpoints go to SQLite's own memory; the runtime keeps each run's instance for its life
    # (documented), so every call runs under one workflow id and replaces the one before.
    checkpoints = SQLiteCheckpointManager(":memory:")
    env.on_close(checkpoints.close)
    runtime = WorkflowRuntime(registry=InMemoryWorkflowRegistry(), engine=engine, checkpoint_manager=checkpoints)
    env.run(runtime.register_workflow(WorkflowDefinition("wf", "1.0", "", nodes, edges)))
    return runtime, checkpoints


def _run_and_forget(runtime, checkpoints, request):
    """One run under the request's workflow id, its checkpoints dropped after it: the store keeps every
    checkpoint of a run until they are deleted (documented), in SQLite's own memory here."""

    async def call():
        await runtime.execute(request)
        await checkpoints.delete_checkpoints("run-1")

    return call


@row("workflow.runtime.execute", calls=2000)
def _(env):
    from quarlo.runtime.workflow.contracts import EdgeDefinition, NodeDefinition, WorkflowRequest

    from quarlo.runtime.workflow.nodes.decision import DecisionNode

    runtime, checkpoints = _workflow(env, [NodeDefinition("a", "step"), NodeDefinition("b", "step"),
                                           NodeDefinition("decide", "decision", {"condition": "x > 2"})],
                                     [EdgeDefinition("a", "b"), EdgeDefinition("b", "decide")],
                                     executors=[DecisionNode()])
    request = WorkflowRequest("wf", input={"x": 3}, metadata={"workflow_id": "run-1"})
    yield Op(_run_and_forget(runtime, checkpoints, request), watch=(request,))


@row("workflow.runtime.unknown-workflow")
def _(env):
    from quarlo.runtime.workflow.contracts import NodeDefinition, WorkflowRequest

    runtime, _ = _workflow(env, [NodeDefinition("a", "step")], [])
    request = WorkflowRequest("absent", input={})
    yield Op(lambda: runtime.execute(request), watch=(request,), refuses=Exception)


@row("workflow.runtime.node-raises")
def _(env):
    from quarlo.runtime.workflow.contracts import NodeDefinition, WorkflowRequest

    class Failing:
        node_type = "failing"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            raise Refused(node.name)

    runtime, checkpoints = _workflow(env, [NodeDefinition("a", "failing")], [], executors=[Failing()])
    request = WorkflowRequest("wf", input={}, metadata={"workflow_id": "run-1"})
    yield Op(_run_and_forget(runtime, checkpoints, request), watch=(request,))


@row("workflow.runtime.cancelled")
def _(env):
    from quarlo.runtime.workflow.contracts import NodeDefinition, WorkflowRequest

    class Waits:
        node_type = "waits"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            await forever()

    runtime, checkpoints = _workflow(env, [NodeDefinition("a", "waits")], [], executors=[Waits()])
    request = WorkflowRequest("wf", input={}, metadata={"workflow_id": "run-1"})
    yield Op(lambda: runtime.execute(request), watch=(request,), cancel=True,
             settle=lambda: checkpoints.delete_checkpoints("run-1"))


# ---- providers over the loopback chat model ------------------------------------------------------


def _closed_port():
    """The address of a loopback port nothing listens on."""
    import socket

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d" % s.getsockname()[1]


def _chat_model(env):
    return env.serve("""
from loopback_server import LoopbackServer
from vendor_chat_model import VendorChatModel

def make():
    return LoopbackServer(VendorChatModel)
""") + "/v1"


@row("providers.openai-compatible.chat")
def _(env):
    from quarlo.core.types import Message
    from quarlo.providers.openai_compat import OpenAICompatibleProvider

    provider = OpenAICompatibleProvider("sk-test", model="m", base_url=_chat_model(env))
    messages = [Message("user", "hello")]
    yield Op(lambda: provider.chat(messages), watch=(messages,))


@row("providers.openai-compatible.connection-refused")
def _(env):
    from quarlo.core.types import Message
    from quarlo.providers.openai_compat import OpenAICompatibleProvider

    provider = OpenAICompatibleProvider("sk-test", model="m", base_url=_closed_port() + "/v1", max_retries=1)
    messages = [Message("user", "hello")]
    yield Op(lambda: provider.chat(messages), watch=(messages,), refuses=Exception)


@row("providers.openai-compatible.bad-message")
def _(env):
    from quarlo.providers.openai_compat import OpenAICompatibleProvider

    provider = OpenAICompatibleProvider("sk-test", model="m", base_url=_chat_model(env))
    messages = [{"role": "user"}]
    yield Op(lambda: provider.chat(messages), watch=(messages,), refuses=(TypeError, ValueError, AttributeError))


@row("providers.openai-compatible.cancelled")
def _(env):
    from quarlo.core.types import Message
    from quarlo.providers.openai_compat import OpenAICompatibleProvider

    provider = OpenAICompatibleProvider("sk-test", model="m", base_url=_chat_model(env))
    messages = [Message("user", "hello")]
    yield Op(lambda: provider.chat(messages), watch=(messages,), cancel=True)


def _agent(env, tools=None):
    from quarlo.providers.openai_compat import OpenAICompatibleProvider
    from quarlo.runtime.agent import AgentRuntime
    from quarlo.runtime.agent.conversation import InMemoryConversationManager

    conversation = InMemoryConversationManager()
    provider = OpenAICompatibleProvider("sk-test", model="m", base_url=_chat_model(env))
    return AgentRuntime(conversation=conversation, provider=provider, tools=tools), conversation


def _forgetting(runtime, request, conversation):
    """One agent run, its conversation's history dropped after it: a request without a conversation
    id adds its turns to the "default" history, which keeps every turn until it is reset."""

    async def call():
        await runtime.execute(request)
        await conversation.reset("default")

    return call


@row("providers.agent.chat-turn", calls=2000)
def _(env):
    from quarlo.runtime.agent import AgentRequest

    runtime, conversation = _agent(env)
    request = AgentRequest("chat", "What is new?")
    yield Op(_forgetting(runtime, request, conversation), watch=(request,))


@row("providers.agent.tool-turn", calls=2000)
def _(env):
    from walk_rows import add, multiply

    from quarlo.runtime.agent import AgentRequest

    runtime, conversation = _agent(env, tools=[multiply, add])
    request = AgentRequest("tool", "What are 6*7 and 0.5+0.25?")
    yield Op(_forgetting(runtime, request, conversation), watch=(request,))


@row("providers.agent.time-out")
def _(env):
    from quarlo.runtime.agent import AgentRequest

    runtime, conversation = _agent(env)
    request = AgentRequest("chat", "What is new?", timeout=0)
    yield Op(_forgetting(runtime, request, conversation), watch=(request,))


# ---- MCP over a small stdio server ---------------------------------------------------------------

# A line server: the handshake, tools/list, and tools/call of "echo" (its message back), "fail" (a tool
# error) and "hang" (never answered).
MCP_SERVER = r"""
import json, sys
def write(obj):
    sys.stdout.write(json.dumps(obj) + "\n"); sys.stdout.flush()
for raw in sys.stdin:
    msg = json.loads(raw)
    if "id" not in msg:
        continue
    method, ident, params = msg["method"], msg["id"], msg.get("params") or {}
    if method == "initialize":
        write({"jsonrpc": "2.0", "id": ident, "result": {"protocolVersion": "2025-06-18",
               "capabilities": {"tools": {}}, "serverInfo": {"name": "walk", "version": "1"}}})
    elif method == "ping":
        write({"jsonrpc": "2.0", "id": ident, "result": {}})
    elif method == "tools/list":
        write({"jsonrpc": "2.0", "id": ident, "result": {"tools": [
            {"name": n, "description": n, "inputSchema": {"type": "object"}} for n in ("echo", "fail", "hang")]}})
    elif method == "tools/call" and params.get("name") == "echo":
        text = str(params.get("arguments", {}).get("message"))
        write({"jsonrpc": "2.0", "id": ident, "result": {"content": [{"type": "text", "text": text}]}})
    elif method == "tools/call" and params.get("name") == "fail":
        write({"jsonrpc": "2.0", "id": ident, "result": {"isError": True,
               "content": [{"type": "text", "text": "boom"}]}})
    elif method == "tools/call" and params.get("name") == "hang":
        pass
    else:
        write({"jsonrpc": "2.0", "id": ident, "error": {"code": -32601, "message": "no such method"}})
"""


def _mcp(env, timeout=30.0):
    from quarlo.tools.mcp import MCPSession, StdioTransport

    session = MCPSession(StdioTransport([sys.executable, "-c", MCP_SERVER]), timeout=timeout)
    env.run(session.initialize())
    env.on_close(session.close)
    return session


@row("mcp.stdio.tools-call")
def _(env):
    session = _mcp(env)
    arguments = {"message": "hello"}
    yield Op(lambda: session.tools_call("echo", arguments), watch=(arguments,))


@row("mcp.stdio.tools-list-and-ping")
def _(env):
    session = _mcp(env)

    async def call():
        await session.tools_list()
        await session.ping()

    yield Op(call)


@row("mcp.stdio.tool-error")
def _(env):
    from quarlo.tools.mcp import MCPToolError

    session = _mcp(env)
    arguments = {}
    yield Op(lambda: session.tools_call("fail", arguments), watch=(arguments,), refuses=MCPToolError)


@row("mcp.stdio.unknown-method")
def _(env):
    from quarlo.tools.mcp import MCPError

    session = _mcp(env)
    yield Op(lambda: session._request("no/such", None), refuses=MCPError)


@row("mcp.stdio.bad-arguments")
def _(env):
    session = _mcp(env)
    arguments = {"message": object()}
    yield Op(lambda: session.tools_call("echo", arguments), watch=(arguments,), refuses=(TypeError, ValueError))


@row("mcp.stdio.time-out", clock=True)
def _(env):
    from quarlo.tools.mcp import MCPError

    session = _mcp(env, timeout=5.0)
    arguments = {}

    async def timed_out():
        call = asyncio.ensure_future(session.tools_call("hang", arguments))
        for _ in range(5):  # sent: the limit is met after delivery
            await asyncio.sleep(0)
        advance(5.0)
        await call

    yield Op(timed_out, watch=(arguments,), refuses=MCPError)


@row("mcp.stdio.cancelled")
def _(env):
    session = _mcp(env)
    arguments = {}
    yield Op(lambda: session.tools_call("hang", arguments), watch=(arguments,), cancel=True)


# ---- logging -------------------------------------------------------------------------------------


def _quiet_logger(name):
    """The package's logger `name`, its records taken by a handler that drops them."""
    from quarlo.logging.base import Logger

    std = logging.getLogger(name)
    std.addHandler(logging.NullHandler())
    std.setLevel(logging.DEBUG)
    std.propagate = False
    return Logger(name), std


@row("logging.logger.info")
def _(env):
    logger, std = _quiet_logger("quarlo.walk.leaks")
    value = {"k": "v"}
    yield Op(lambda: logger.info("event", value=value, count=3), watch=(value,))
    std.handlers.clear()
    std.propagate = True


@row("logging.logger.error-with-exception")
def _(env):
    logger, std = _quiet_logger("quarlo.walk.leaks")
    try:
        raise Refused("logged")
    except Refused as caught:
        error = caught
    yield Op(lambda: logger.error("failed", error=error, step="x"), watch=(error,))
    std.handlers.clear()
    std.propagate = True


@row("logging.logger.field-that-raises")
def _(env):
    class Hostile:
        def __repr__(self):
            raise Refused("repr")

        __str__ = __repr__

    logger, std = _quiet_logger("quarlo.walk.leaks")
    value = Hostile()

    def call():
        try:
            logger.info("event", value=value)
        except Refused:
            pass

    yield Op(call, watch=(value,))
    std.handlers.clear()
    std.propagate = True


# ---- configuration -------------------------------------------------------------------------------


@row("config.loader.load-json", calls=2000)
def _(env):
    from quarlo.config import ConfigLoader

    path = env.path("config.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"app_name": "walk", "logging": {"level": "debug"}, "tools": {"timeout": 5}}, f)
    loader = ConfigLoader(path, env_prefix="QUARLO_WALK_NONE_")
    yield Op(loader.load)


@row("config.loader.load-yaml", calls=2000)
def _(env):
    from quarlo.config import ConfigLoader

    path = env.path("config.yaml")
    with open(path, "w", encoding="utf-8") as f:
        f.write("app_name: walk\nlogging:\n  level: debug\ntools:\n  timeout: 5\n")
    loader = ConfigLoader(path, env_prefix="QUARLO_WALK_NONE_")
    yield Op(loader.load)


@row("config.validate.unknown-key")
def _(env):
    from quarlo.config import Config
    from quarlo.config.base import ValidationError

    given = {"app_name": "walk", "colour": "blue"}
    yield Op(lambda: Config.model_validate(given), watch=(given,), refuses=ValidationError)


@row("config.validate.bad-number")
def _(env):
    from quarlo.config import Config
    from quarlo.config.base import ValidationError

    given = {"port": float("nan"), "tools": {"timeout": "soon"}}
    yield Op(lambda: Config.model_validate(given), watch=(given,), refuses=ValidationError)


@row("config.validate.bad-type")
def _(env):
    from quarlo.config.base import LoggingConfig, ValidationError

    yield Op(lambda: LoggingConfig(level=7, output="nowhere"), refuses=ValidationError)


@row("config.loader.malformed-yaml")
def _(env):
    from quarlo.config import ConfigLoader
    from quarlo.config.loader import ConfigYAMLError

    path = env.path("broken.yaml")
    with open(path, "w", encoding="utf-8") as f:
        f.write("app_name: [walk\n")
    loader = ConfigLoader(path, env_prefix="QUARLO_WALK_NONE_")
    yield Op(loader.load, refuses=ConfigYAMLError)


@row("config.loader.missing-file")
def _(env):
    from quarlo.config import ConfigLoader
    from quarlo.errors.config import ConfigValidationError

    loader = ConfigLoader(env.path("absent.json"), env_prefix="QUARLO_WALK_NONE_")
    yield Op(loader.load, refuses=ConfigValidationError)


# ---- stores on the PostgreSQL and Redis servers --------------------------------------------------


def _postgres(env):
    from quarlo.memory.backend.postgres import PostgresBackend

    store = PostgresBackend(env.servers["postgres"])
    env.on_close(store.close)
    return store


def _redis(env):
    from quarlo.memory.backend.redis import RedisBackend

    store = RedisBackend(env.servers["redis"], "walk:")

    async def close():
        await store.clear()
        await store.close()

    env.on_close(close)
    return store


_SERVED = {"postgres": _postgres, "redis": _redis}

for _kind, _open in _SERVED.items():

    def _put_get(env, open_store=_open):
        store = open_store(env)
        record = memory_record(embedding=[0.5, 0.25, 1.0])

        async def call():
            await store.put(record)
            await store.get("r1", "t1")
            await store.query(tenant="t1", limit=3)
            await store.count("t1")

        yield Op(call, watch=(record,))

    def _refused(env, open_store=_open):
        store = open_store(env)
        env.run(store.put(memory_record()))
        tenant = "t" + "2"

        async def call():
            assert await store.get("r1", tenant) is None
            assert await store.get("absent", "t1") is None
            await store.delete("absent", "t1")

        yield Op(call, watch=(tenant,))

    def _bad_type(env, open_store=_open):
        store = open_store(env)
        given = {"id": "x"}
        yield Op(lambda: store.put(given), watch=(given,), refuses=(TypeError, AttributeError, ValueError))

    # A PostgreSQL call is a round trip to a server process that answers slower than Redis does: fewer
    # calls.
    counts = {"calls": 1000, "warmup": 3000} if _kind == "postgres" else {}
    row(f"stores.{_kind}.put-get-query", needs=(_kind,), **counts)(_put_get)
    row(f"stores.{_kind}.other-tenant-and-missing", needs=(_kind,), **counts)(_refused)
    row(f"stores.{_kind}.put-bad-type", needs=(_kind,))(_bad_type)


# ---- OTLP export to a loopback receiver ----------------------------------------------------------

_OTLP_RECEIVER = """
import http.server
from loopback_server import LoopbackServer

class Receiver(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_response(200)
        self.send_header("Content-Type", "application/x-protobuf")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass

def make():
    return LoopbackServer(Receiver)
"""


def _span(i=0):
    from quarlo.observability import Span, SpanKind, SpanStatus
    from quarlo.observability.tracing.span import SpanEvent

    start = dt.datetime(2026, 5, 1, 9, 0, tzinfo=dt.timezone.utc)
    return Span(trace_id=f"trace-{i}", span_id=f"span-{i}", parent_span_id="root", name="op", kind=SpanKind.CLIENT,
                start=start, end=start + dt.timedelta(milliseconds=5), duration=5.0, status=SpanStatus.ERROR,
                status_message="boom", attributes={"s": "x", "i": 3, "l": [1, 2]},
                events=[SpanEvent("first", start, {"k": "v"})], provider=None, model=None, token_input=None,
                token_output=None, tool_name=None, operation=None)


@row("observability.otlp.trace-export", bound="the exporter's queue keeps at most 2048 spans, dropping spans "
                                              "while it is full")
def _(env):
    from quarlo.observability.exporters.otel import OTelTraceExporter

    exporter = OTelTraceExporter("svc", endpoint=env.serve(_OTLP_RECEIVER) + "/v1/traces")
    env.on_close(exporter.shutdown)
    spans = [_span(0), _span(1)]
    yield Op(lambda: exporter.export(spans), watch=(spans[0],))


@row("observability.otlp.trace-export-receiver-down", bound="the exporter's queue keeps at most 2048 spans, "
                                                            "dropping spans while it is full")
def _(env):
    from quarlo.observability.exporters.otel import OTelTraceExporter

    exporter = OTelTraceExporter("svc", endpoint=_closed_port() + "/v1/traces")
    env.on_close(exporter.shutdown)
    spans = [_span(0)]
    yield Op(lambda: exporter.export(spans), watch=(spans[0],))


@row("observability.otlp.metrics-export")
def _(env):
    from quarlo.observability import MetricPoint, MetricType
    from quarlo.observability.exporters.otel import OTelMetricsExporter

    exporter = OTelMetricsExporter("svc", endpoint=env.serve(_OTLP_RECEIVER) + "/v1/metrics", export_interval_ms=50)
    env.on_close(exporter.shutdown)
    # The same instruments and labels each call: what the exporter folds them into is made once.
    points = [MetricPoint("req", MetricType.COUNTER, 1.0, WHEN, {"route": "/a"}),
              MetricPoint("lat", MetricType.HISTOGRAM, 3.0, WHEN, {"op": "x"}),
              MetricPoint("temp", MetricType.GAUGE, 1.0, WHEN, {"zone": "z"}),
              MetricPoint("q", MetricType.SUMMARY, 9.0, WHEN, {})]
    yield Op(lambda: exporter.export(points), watch=(points[0],))


@row("observability.otlp.bad-span")
def _(env):
    from quarlo.observability.exporters.otel import OTelTraceExporter

    exporter = OTelTraceExporter("svc", endpoint=_closed_port() + "/v1/traces")
    env.on_close(exporter.shutdown)
    given = [object()]

    def call():
        try:
            exporter.export(given)
        except (TypeError, ValueError, AttributeError):
            pass

    yield Op(call, watch=(given,))


# ---- events --------------------------------------------------------------------------------------


@row("events.emitter.emit")
def _(env):
    from quarlo.events import EventEmitter

    emitter = EventEmitter()
    seen = {"n": 0}

    def plain(event):
        seen["n"] += 1

    async def awaited(event):
        seen["n"] += 1

    emitter.on("e", plain)
    emitter.on("e", awaited)
    emitter.on_filter("e", lambda event: event.data.get("k") == 1, plain)
    data = {"k": 1}

    async def call():
        await emitter.emit("e", data)
        await emitter.emit("e", 3)
        await emitter.emit_partitioned("e", "p1", data)
        await emitter.emit("nobody", data)

    yield Op(call, watch=(data, plain))


@row("events.emitter.on-once-off")
def _(env):
    from quarlo.events import EventEmitter

    emitter = EventEmitter()

    def handler(event):
        pass

    async def call():
        emitter.on("e", handler)
        emitter.once("e", handler)
        await emitter.emit("e")
        emitter.off("e", handler)

    yield Op(call, watch=(handler,))


@row("events.emitter.handler-raises")
def _(env):
    from quarlo.events import EventEmitter

    emitter = EventEmitter()

    def failing(event):
        raise Refused(event.name)

    emitter.on("e", failing)
    data = {"k": 1}

    async def call():
        try:
            await emitter.emit("e", data)
        except Refused:
            pass

    yield Op(call, watch=(data, failing))


# ---- plugins -------------------------------------------------------------------------------------


class _Greeter:
    def hello(self):
        return "hi"


def _greeter_plugin():
    from quarlo.plugins.base import Plugin

    class GreeterPlugin(Plugin):
        name = "greeter"
        version = "1.0"

        async def register(self, registrar):
            registrar.service(_Greeter, _Greeter)
            registrar.event_handler("app.started", _Greeter().hello)
            registrar.command("greet", _Greeter().hello, "says hi")
            registrar.scheduler_job("tick", _Greeter().hello, "*/5 * * * *")

    return GreeterPlugin


@row("plugins.manager.load-register-unload", calls=2000)
def _(env):
    from quarlo.core.container import Container
    from quarlo.plugins.manager import PluginManager

    manager = PluginManager()
    plugin = _greeter_plugin()()
    config = {"k": 1}

    async def call():
        manager.load(plugin, config)
        container = Container()
        await manager.register_all(container)
        container.resolve(_Greeter).hello()
        manager.commands()
        manager.scheduler_jobs()
        await manager.unload("greeter")

    yield Op(call, watch=(plugin, config))


@row("plugins.manager.register-raises", calls=2000)
def _(env):
    from quarlo.core.container import Container
    from quarlo.plugins.base import Plugin
    from quarlo.plugins.manager import PluginManager

    class Failing(Plugin):
        name = "failing"
        version = "1.0"

        async def register(self, registrar):
            registrar.command("half", _Greeter().hello, "registered before the failure")
            raise Refused("register")

    manager = PluginManager()
    plugin = Failing()

    async def call():
        manager.load(plugin)
        try:
            await manager.register_all(Container())
        except Exception:
            pass
        await manager.unload("failing")

    yield Op(call, watch=(plugin,))


# ---- the Engine ----------------------------------------------------------------------------------


@row("engine.start-run-stop", calls=1000)
def _(env):
    from quarlo.config.base import Config
    from quarlo.core.engine import Engine

    config = Config()
    data = {"message": "hi"}

    async def call():
        async with Engine(config) as engine:
            await engine.run(data, capability="chat")

    yield Op(call, watch=(config, data))


@row("engine.run-unknown-capability")
def _(env):
    from quarlo.config.base import Config
    from quarlo.core.engine import Engine

    engine = Engine(Config())
    env.run(engine.start())
    env.on_close(engine.stop)
    data = {"message": "hi"}
    yield Op(lambda: engine.run(data, capability="no-such-capability"), watch=(data,))


# ---- organizations -------------------------------------------------------------------------------


def _organization():
    from quarlo.organization import (AgentDescriptor, InMemoryAgentRegistry, InMemoryCapabilityRouter,
                                     InMemoryDelegationEngine, InMemoryOrganizationContextManager,
                                     InMemoryOrganizationManager, InMemoryOrganizationPolicyManager,
                                     InMemoryResponsibilityManager, InMemoryTeamManager)

    registry = InMemoryAgentRegistry()
    manager = InMemoryOrganizationManager(registry, InMemoryCapabilityRouter(),
                                          InMemoryDelegationEngine(registry=registry),
                                          InMemoryOrganizationContextManager(), InMemoryOrganizationPolicyManager(),
                                          InMemoryResponsibilityManager(), InMemoryTeamManager())
    return manager, registry, AgentDescriptor


@row("organization.manager.route-and-query")
def _(env):
    from quarlo.organization import OrganizationRequest

    manager, registry, AgentDescriptor = _organization()
    for agent_id, capabilities in (("a", ["search"]), ("b", ["search", "write"]), ("c", [])):
        env.run(registry.register(AgentDescriptor(agent_id=agent_id, capabilities=capabilities, health_score=0.9)))
    routed = OrganizationRequest(request_id="r1", capability="search")
    queried = OrganizationRequest(request_id="q", capability="none", domain="x")

    async def call():
        await manager.route(routed)
        await manager.query(queried)

    yield Op(call, watch=(routed, queried))


@row("organization.manager.delegate-unknown-target")
def _(env):
    from quarlo.organization import OrganizationRequest

    manager, _, _ = _organization()
    request = OrganizationRequest(request_id="z", target_agent_id="absent")
    yield Op(lambda: manager.delegate(request), watch=(request,))


@row("organization.manager.register-unregister")
def _(env):
    manager, registry, AgentDescriptor = _organization()
    agent = AgentDescriptor(agent_id="a", capabilities=["search"])

    async def call():
        await registry.register(agent)
        await registry.get("a")
        await registry.unregister("a")

    yield Op(call, watch=(agent,))


# ---- swarms --------------------------------------------------------------------------------------


async def _participant(participant_id, task):
    return {"status": "completed", "answer": f"{participant_id} read {sorted(task)}"}


_AUDIT = "the security manager's audit log keeps max_audit_entries entries a tenant (16 here; no cap by default)"


class _Ticks:
    """A clock that moves a minute each time it is read."""

    def __init__(self):
        self.now = 0.0

    def __call__(self):
        self.now += 60.0
        return self.now


def _swarm(env):
    from quarlo.swarm import (InMemoryAgentOrganizationRegistry, InMemoryPolicyManager, InMemorySecurityManager,
                              InMemorySessionManager, InMemorySwarmManager, InMemoryTaskDistributor,
                              OrganizationDescriptor)
    from quarlo.swarm.collaboration.in_memory import InMemoryCollaborationEngine
    from quarlo.swarm.communication.in_memory import InMemoryCommunicationRuntime
    from quarlo.swarm.conflict.in_memory import InMemoryConflictResolver
    from quarlo.swarm.consensus.in_memory import InMemoryConsensusEngine

    registry = InMemoryAgentOrganizationRegistry()
    consensus = InMemoryConsensusEngine()
    # The audit log keeps an entry per decision up to its cap (none by default); the mailbox keeps each
    # delivered message until its time to live has passed on the runtime's clock, which each read here
    # moves past it.
    clock = _Ticks()
    manager = InMemorySwarmManager(registry=registry, distribution=InMemoryTaskDistributor(registry=registry),
                                   consensus=consensus, session=InMemorySessionManager(),
                                   communication=InMemoryCommunicationRuntime(registry=registry, clock=clock),
                                   policy=InMemoryPolicyManager(), security=InMemorySecurityManager(max_audit_entries=16),
                                   collaboration=InMemoryCollaborationEngine(_participant),
                                   conflict=InMemoryConflictResolver(registry=registry, consensus=consensus))
    for org, caps in (("a", ["search"]), ("b", ["search", "write"])):
        env.run(manager.register_organization(OrganizationDescriptor(organization_id=org, name=org, capabilities=caps,
                                                                     priority=1), tenant="t1"))
    return manager


@row("swarm.manager.distribute-and-query", calls=2000, bound=_AUDIT)
def _(env):
    from quarlo.swarm import SwarmRequest, Task

    manager = _swarm(env)
    distributed = SwarmRequest(request_id="r1", organization_id="a",
                               task=Task(task_id="k1", required_capabilities=["write"]))
    queried = SwarmRequest(request_id="q", organization_id="a")
    missing = SwarmRequest(request_id="q", organization_id="absent")

    async def call():
        await manager.distribute(distributed, tenant="t1")
        await manager.query(queried, tenant="t1")
        await manager.query(missing, tenant="t1")

    yield Op(call, watch=(distributed, queried))


@row("swarm.manager.collaborate", calls=2000, bound=_AUDIT)
def _(env):
    from quarlo.swarm import SwarmRequest, Task

    manager = _swarm(env)
    request = SwarmRequest(request_id="c1", organization_id="a", participants=["a", "b"],
                           task=Task(task_id="k2", input_data={"input": "hi"}))
    yield Op(lambda: manager.collaborate(request, tenant="t1"), watch=(request,))


@row("swarm.manager.send-and-read", calls=2000, bound=_AUDIT)
def _(env):
    from quarlo.swarm import Message, MessageEnvelope

    manager = _swarm(env)
    envelope = MessageEnvelope(message=Message(sender_id="a", receiver_id="b", content={"hi": 1}), ttl=1.0)

    async def call():
        await manager.send(envelope, tenant="t1")
        await manager.get_messages("b", tenant="t1")

    yield Op(call, watch=(envelope,))


# ---- RAG -----------------------------------------------------------------------------------------


class _Unrecorded(list):
    """A stand-in's record of its calls that keeps none: the rows call them thousands of times."""

    def append(self, item):
        pass


def _rag(model=None, **options):
    from rag_stand_ins import ModelStandIn, PromptStandIn, ScriptedLLM, ScriptedPlanning, ScriptedProvider, cand, \
        registry

    from quarlo.rag.orchestrator import RAGOrchestrator
    from quarlo.rag.post import PostRetrievalPipeline

    class Failing(ScriptedProvider):
        # A new error each call: raising one instance again chains every call's traceback onto it.
        async def retrieve(self, plan):
            raise Refused("retrieve")

    providers = [ScriptedProvider("a", [cand("a1", 0.9, content="Paris is the capital.")]),
                 ScriptedProvider("b", [cand("b1", 0.5), cand("a1", 0.4, content="Paris is the capital.")]),
                 Failing("failing")]
    planning = ScriptedPlanning([p.provider_id for p in providers])
    model = model or ModelStandIn(["Paris [1]"])
    llm = ScriptedLLM("score=0.90")
    prompt = PromptStandIn()
    for standin, names in ((planning, ("planned", "retrievals")), (model, ("requests", "providers")),
                           (llm, ("calls",)), (prompt, ("contexts",))) + tuple((p, ("plans",)) for p in providers):
        for name in names:
            setattr(standin, name, _Unrecorded())
    return RAGOrchestrator(planning, registry(*providers), PostRetrievalPipeline(), prompt, model, llm, **options)


@row("rag.orchestrator.query", calls=2000)
def _(env):
    orchestrator = _rag()
    query = "capital" + "?"
    yield Op(lambda: orchestrator.query(query), watch=(query,))


@row("rag.orchestrator.query-grounded", calls=2000)
def _(env):
    from quarlo.rag.grounding import GroundingPolicy

    orchestrator = _rag(grounding=GroundingPolicy(max_query_rewrites=1))
    query = "capital" + "?"
    yield Op(lambda: orchestrator.query(query), watch=(query,))


@row("rag.orchestrator.stream", calls=2000)
def _(env):
    from rag_stand_ins import StreamingModel

    model = StreamingModel(["Paris", " [1]", None])
    orchestrator = _rag(model=model)
    query = "capital" + "?"

    async def call():
        async for _ in orchestrator.stream(query):
            pass

    yield Op(call, watch=(query,))


# ---- streamed agent runs -------------------------------------------------------------------------


def _streamed(runtime, request, conversation):
    async def call():
        async for _ in runtime.stream(request):
            pass
        await conversation.reset("default")

    return call


@row("providers.agent.streamed-chat", calls=2000)
def _(env):
    from quarlo.runtime.agent import AgentRequest

    runtime, conversation = _agent(env)
    request = AgentRequest("chat", "What is new?", stream=True)
    yield Op(_streamed(runtime, request, conversation), watch=(request,))


@row("providers.agent.streamed-tool-turn", calls=2000)
def _(env):
    from walk_rows import add, multiply

    from quarlo.runtime.agent import AgentRequest

    runtime, conversation = _agent(env, tools=[multiply, add])
    request = AgentRequest("tool", "What are 6*7 and 0.5+0.25?", stream=True)
    yield Op(_streamed(runtime, request, conversation), watch=(request,))


@row("providers.agent.streamed-abandoned", calls=2000)
def _(env):
    from quarlo.runtime.agent import AgentRequest

    runtime, conversation = _agent(env)
    request = AgentRequest("chat", "What is new?", stream=True)

    async def call():
        # The reader stops at the first chunk and closes the stream, as a user who has read enough does.
        stream = runtime.stream(request)
        async for _ in stream:
            break
        close = getattr(stream, "aclose", None)
        if close is not None:
            await close()
        await conversation.reset("default")

    yield Op(call, watch=(request,))


# ---- workflow checkpoints, approval and resume ---------------------------------------------------


def _checkpoint_managers(env):
    from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager, SQLiteCheckpointManager

    # In SQLite's own memory, the checkpoints a call saves deleted by the call: a file's commits are
    # slow, and the calls are those of a file's store.
    sqlite = SQLiteCheckpointManager(":memory:")
    env.on_close(sqlite.close)
    return {"sqlite": sqlite, "in-memory": InMemoryCheckpointManager()}


for _kind in ("sqlite", "in-memory"):

    def _round_trip(env, kind=_kind):
        manager = _checkpoint_managers(env)[kind]
        state = {"status": "running", "nodes": {"a": {"v": 1}}, "list": [1, 2.5, "x"]}

        async def call():
            first = await manager.save_checkpoint("run-1", state, tenant_id="t1")
            await manager.save_checkpoint_if_latest("run-1", state, first, tenant_id="t1")
            await manager.load_checkpoint(first, tenant_id="t1")
            await manager.load_latest("run-1", tenant_id="t1")
            await manager.list_checkpoints("run-1", tenant_id="t1")
            await manager.delete_checkpoints("run-1", tenant_id="t1")

        yield Op(call, watch=(state,))

    def _missing(env, kind=_kind):
        manager = _checkpoint_managers(env)[kind]
        env.run(manager.save_checkpoint("run-1", {"status": "running"}, tenant_id="t1"))
        tenant = "t" + "2"

        async def call():
            assert await manager.load_latest("run-1", tenant_id=tenant) is None
            assert await manager.load_latest("absent", tenant_id="t1") is None
            await manager.list_checkpoints("run-1", tenant_id=tenant)
            assert await manager.delete_checkpoints("run-1", tenant_id=tenant) == 0

        yield Op(call, watch=(tenant,))

    def _bad_state(env, kind=_kind):
        manager = _checkpoint_managers(env)[kind]
        state = {"status": "running", "bad": object()}
        yield Op(lambda: manager.save_checkpoint("run-1", state), watch=(state,), refuses=(TypeError, ValueError))

    row(f"workflow.checkpoints.{_kind}.round-trip")(_round_trip)
    row(f"workflow.checkpoints.{_kind}.other-tenant-and-missing")(_missing)
    if _kind == "sqlite":  # the in-memory store keeps the state object as given
        row(f"workflow.checkpoints.{_kind}.bad-state")(_bad_state)


@row("workflow.runtime.approval-and-resume", calls=2000, warmup=4000)
def _(env):
    from quarlo.runtime.workflow.contracts import EdgeDefinition, NodeDefinition, WorkflowRequest, WorkflowStatus
    from quarlo.runtime.workflow.nodes.human_approval import HumanApprovalNode

    runtime, checkpoints = _workflow(env, [NodeDefinition("a", "step"), NodeDefinition("gate", "human_approval")],
                                     [EdgeDefinition("a", "gate")], executors=[HumanApprovalNode()])
    request = WorkflowRequest("wf", input={"q": 1}, metadata={"workflow_id": "run-1"})
    approval = {"approved": True}

    async def call():
        parked = await runtime.execute(request)
        assert parked.status == WorkflowStatus.WAITING, parked.status
        done = await runtime.resume("run-1", approval)
        assert done is not None and done.status == WorkflowStatus.COMPLETED, done
        await checkpoints.delete_checkpoints("run-1")

    yield Op(call, watch=(request, approval))


@row("workflow.runtime.resume-unknown-run")
def _(env):
    from quarlo.runtime.workflow.contracts import NodeDefinition

    runtime, _ = _workflow(env, [NodeDefinition("a", "step")], [])
    approval = {"approved": True}

    async def call():
        try:
            assert await runtime.resume("absent", approval) is None
        except Exception:
            pass

    yield Op(call, watch=(approval,))


# ---- the older MCP client over a small stdio server ----------------------------------------------

LEGACY_MCP_SERVER = MCP_SERVER.replace('"2025-06-18"', '"2024-11-05"')


def _legacy_mcp(env):
    from quarlo.mcp import MCPClient, StdioTransport

    client = MCPClient(StdioTransport(sys.executable, ["-c", LEGACY_MCP_SERVER]))
    env.run(client.start())
    env.run(client.initialize())
    env.on_close(client.close)
    return client


@row("mcp.legacy.call-and-list", calls=2000)
def _(env):
    client = _legacy_mcp(env)
    arguments = {"message": "hello"}

    async def call():
        await client.call_tool("echo", arguments)
        await client.list_tools()

    yield Op(call, watch=(arguments,))


@row("mcp.legacy.unknown-method", calls=2000)
def _(env):
    from quarlo.mcp import MCPError

    client = _legacy_mcp(env)
    yield Op(lambda: client._request("no/such", None), refuses=MCPError)


@row("mcp.legacy.tool-provider", calls=2000)
def _(env):
    from quarlo.core.types import ToolCall
    from quarlo.mcp import MCPToolProvider

    provider = MCPToolProvider(_legacy_mcp(env))
    call = ToolCall("c1", "echo", {"message": "hello"})

    async def run():
        await provider.execute(call, None)
        await provider.list_tools()

    yield Op(run, watch=(call,))


@row("mcp.legacy.cancelled", calls=2000)
def _(env):
    client = _legacy_mcp(env)
    arguments = {}
    yield Op(lambda: client.call_tool("hang", arguments), watch=(arguments,), cancel=True)


# ---- from several threads at once ----------------------------------------------------------------

# Rows whose objects take calls from any thread, run again from four threads at once, each with its
# own event loop, warmed up twice as long (the package's worker threads settle over more calls).
THREADED = ["records.memory-record.round-trip", "stores.in-memory.put-get-delete", "stores.memory-cache.set-get",
            "stores.sqlite-memory.get", "knowledge.registry.get-known", "tools.runtime.execute",
            "tools.calculator", "events.emitter.emit", "logging.logger.info", "workflow.checkpoints.in-memory.round-trip",
            "workflow.checkpoints.sqlite.round-trip"]
for _id in THREADED:
    _walked = next(r for r in ROWS if r.id == _id)
    ROWS.append(dataclasses.replace(_walked, id=_id + ".threads", threads=4,
                                    warmup=2 * (_walked.warmup or _walked.calls)))
