"""The package calls a user's object through its own methods: the memory rows of the walk.

The same walk as tests/test_subclass_walk.py (the package's main path over a user's object, over the
built-in class, a recording subclass and a duck-typed stand-in), for memory: the backends (in-process,
SQLite, and PostgreSQL, Redis and Qdrant on loopback), the repositories, the PII detector and the
graph, the memory search's compressors, and the memory runtime's pipelines, their registry, the write
repository and the access policy.
"""
import functools
import itertools
import pathlib
import sys

import pytest

_servers = pathlib.Path(__file__).resolve().parent / "memory" / "backend"
if str(_servers) not in sys.path:
    sys.path.insert(0, str(_servers))

from qdrant_standin import QdrantStandIn
from servers import postgres_server, redis_server  # noqa: F401  (private servers, one per test process)
from subclass_walk import walks
from walk_rows import Embedder, Opened, walk, check, row_classes, MEMORIES, memory, memory_runtime, store_and_search, PerRun

from quarlo.core.container import Container
from quarlo.memory.backend import InMemoryBackend, MemoryBackend
from quarlo.memory.backend.postgres import PostgresBackend
from quarlo.memory.backend.qdrant import QdrantBackend
from quarlo.memory.backend.redis import RedisBackend
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.compressor import (CompressionStrategy, ContextCompressor, DeduplicateStrategy, HybridCompression,
                                     PriorityStrategy, TruncateStrategy)
from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.graph import MemoryGraph
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.pii import PIIDetector, mask_record_text
from quarlo.memory.pipeline import MemoryOperation, MemoryPipeline, PipelineRegistry
from quarlo.memory.pipeline.archive import ArchivePipeline
from quarlo.memory.pipeline.consolidate import ConsolidationPipeline
from quarlo.memory.pipeline.delete import DeletePipeline
from quarlo.memory.pipeline.feedback import FeedbackPipeline
from quarlo.memory.pipeline.instrumented import InstrumentedPipeline
from quarlo.memory.pipeline.navigate import NavigatePipeline
from quarlo.memory.pipeline.restore import RestorePipeline
from quarlo.memory.pipeline.search import SearchPipeline
from quarlo.memory.pipeline.store import StorePipeline
from quarlo.memory.pipeline.update import UpdatePipeline
from quarlo.memory.plan import StrategyType
from quarlo.memory.planner import MemoryRulePlanner
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.repository import MemoryRepository
from quarlo.memory.retriever import MemoryRetriever
from quarlo.memory.runtime import MemoryRuntime
from quarlo.memory.strategy.hybrid import HybridStrategy
from quarlo.memory.strategy.keyword import KeywordStrategy
from quarlo.memory.tenant import MemoryAccessPolicy, TenantContext


# ---- memory: backends, repositories and the PII detector ------------------------------------------

_serial = itertools.count()


async def drive_backend(backend):
    seen = await store_and_search(memory_runtime(backend, KeywordStrategy()))
    seen += await store_and_search(memory_runtime(backend, HybridStrategy(Embedder())))
    return seen


async def drive_container_backend(backend):
    container = Container()
    container.use_memory_backend(backend)
    container.config.from_dict({"memory": {"options": {"strategy": "keyword"}}})
    return await store_and_search(container.memory.runtime())


async def drive_read_repository(read, backends):
    return await store_and_search(memory_runtime(backends[-1], KeywordStrategy(), read=read))


def read_repository(cls, backends):
    backends.append(InMemoryBackend())
    return cls(backends[-1])


async def drive_pii(detector):
    seen = await store_and_search(memory_runtime(InMemoryBackend(), KeywordStrategy(), pii=detector))
    masked = mask_record_text(memory("p", "call +62 812 3456 7890 or mail ann@example.com"), detector)
    seen.append(masked.content)
    return seen


BACKEND = ["put", "get", "get_batch", "delete", "query", "count", "entries", "delete_expired", "clear"]
FEEDBACK = ["put_feedback", "list_feedback", "put_scoring_policy", "get_scoring_policy"]
CAPABILITIES = ("supports_vector_search", "supports_feedback_persistence", "supports_policy_persistence",
                "supports_ordered_query")
READ_REPOSITORY = ["get", "get_batch", "count", "find_all", "find_ordered_window", "find", "search_semantic"]


@walks(InMemoryBackend, SQLiteBackend, PIIDetector)
@pytest.mark.parametrize("make, builtin, methods, base, drive", [
    pytest.param(lambda cls, where: cls(), InMemoryBackend, BACKEND + FEEDBACK, MemoryBackend, drive_backend,
                 id="backend-memory"),
    pytest.param(lambda cls, where: cls(where()), SQLiteBackend, BACKEND + FEEDBACK + ["search"], MemoryBackend,
                 drive_backend, id="backend-sqlite"),
    pytest.param(lambda cls, where: cls(where()), SQLiteBackend, BACKEND + FEEDBACK + ["search"], MemoryBackend,
                 drive_container_backend, id="backend-sqlite-container"),
    pytest.param(lambda cls, where: cls(), PIIDetector, ["detect", "mask", "has_pii"], object, drive_pii,
                 id="pii-detector"),
])
async def test_memory(make, builtin, methods, base, drive, tmp_path):
    paths = iter(str(tmp_path / f"{n}.db") for n in itertools.count())
    attributes = CAPABILITIES if base is MemoryBackend else ()
    check(await walk(lambda cls: make(cls, lambda: next(paths)), builtin, methods, drive, base=base,
                     attributes=attributes, helpers=container_helpers(drive)))


def container_helpers(drive):
    # The container takes a memory store only as a MemoryBackend: a duck-typed one is registered as one.
    return (MemoryBackend,) if drive is drive_container_backend else ()


@pytest.fixture
async def made():
    stores = Opened()
    yield stores
    await stores.close()


# PostgreSQL and Redis as private servers on loopback, Qdrant as a stand-in of its REST interface.
SERVER_BACKENDS = [
    pytest.param(lambda url, cls: cls(url(), enable_pgvector=True, vector_size=8), PostgresBackend,
                 BACKEND + FEEDBACK + ["search"], "postgres", id="backend-postgres"),
    pytest.param(lambda url, cls: cls(url(), prefix=f"w{next(_serial)}:"), RedisBackend, BACKEND, "redis",
                 id="backend-redis"),
    pytest.param(lambda url, cls: cls(url(), collection=f"w{next(_serial)}", vector_size=8), QdrantBackend,
                 BACKEND + ["search"], "qdrant", id="backend-qdrant"),
]


@pytest.fixture
def server_url(request):
    """A fresh place on the row's server for each run: a new schema, a key prefix, a collection."""
    kind = request.param
    if kind == "postgres":
        server = request.getfixturevalue("postgres_server")
        return lambda: server.dsn(server.new_schema())
    if kind == "redis":
        url = request.getfixturevalue("redis_server").url
        return lambda: url
    standin = QdrantStandIn()
    request.addfinalizer(standin.server.close)
    return lambda: standin.url


@walks(*row_classes(SERVER_BACKENDS))
@pytest.mark.parametrize("make, builtin, methods, server_url", SERVER_BACKENDS, indirect=["server_url"])
@pytest.mark.parametrize("drive", [drive_backend, drive_container_backend], ids=["runtime", "container"])
async def test_memory_backends_on_servers(make, builtin, methods, server_url, drive, made):
    check(await walk(made.make(functools.partial(make, server_url)), builtin, methods, drive, base=MemoryBackend,
                     attributes=CAPABILITIES, helpers=container_helpers(drive)))


GRAPH_OPERATIONS = ["create", "rehydrate", "ensure_rehydrated", "store_record_relationships", "traverse",
                    "get_relationships", "delete_relationship", "find_related", "detect_contradictions"]


@walks(MemoryGraph)
async def test_memory_graph():
    async def drive(graph):
        seen = await store_and_search(memory_runtime(InMemoryBackend(), KeywordStrategy(), graph=graph))
        return seen + [(graph.node_count, graph.edge_count)]

    check(await walk(lambda cls: cls(), MemoryGraph, GRAPH_OPERATIONS, drive, attributes=("node_count", "edge_count")))


@walks(MemoryReadRepository)
async def test_memory_read_repository():
    backends = []  # the backend each run's repository reads, for that run's store pipeline
    check(await walk(functools.partial(read_repository, backends=backends), MemoryReadRepository, READ_REPOSITORY,
                     functools.partial(drive_read_repository, backends=backends)))


# ---- the memory search's compressors --------------------------------------------------------------


class BudgetPlanner:
    """The rule planner with a token budget small enough that the search's compress step cuts."""

    def plan(self, question, context=None):
        return MemoryRulePlanner().plan(question, {**(context or {}), "budget": 18})


def compressing_runtime(compressor):
    backend = InMemoryBackend()
    read = MemoryReadRepository(backend)
    runtime = memory_runtime(backend, KeywordStrategy(), read=read)
    search = SearchPipeline(read, planner=BudgetPlanner(), strategy=KeywordStrategy(), compressor=compressor)
    runtime._registry.register(MemoryOperation.SEARCH, search)
    return runtime


async def drive_compressor(compressor):
    runtime = compressing_runtime(compressor)
    seen = await store_and_search(runtime)
    found = await runtime.search(MemorySearchQuery(text="budget"), TenantContext("t1", user_id="u1"))
    return seen + [(found.success, found.error, found.success and [r.id for r in found.data.items])]


async def drive_compression_strategy(strategy):
    return await drive_compressor(ContextCompressor(strategy))


@walks(ContextCompressor, TruncateStrategy, DeduplicateStrategy, PriorityStrategy, HybridCompression)
@pytest.mark.parametrize("builtin, drive", [
    (ContextCompressor, drive_compressor),
    (TruncateStrategy, drive_compression_strategy),
    (DeduplicateStrategy, drive_compression_strategy),
    (PriorityStrategy, drive_compression_strategy),
    (HybridCompression, drive_compression_strategy),
], ids=lambda v: v.__name__ if isinstance(v, type) else "")
async def test_memory_compressors(builtin, drive):
    base = object if builtin is ContextCompressor else CompressionStrategy
    check(await walk(lambda cls: cls(), builtin, ["compress"], drive, base=base))


# ---- the memory runtime's pipelines, their registry, the write repository and the access policy ------


class MemoryParts:
    """One run's memory store: a backend and its read repository, the graph, and a factory of each
    pipeline from the (write repository, access policy) it is given, its class given too."""

    def __init__(self):
        self.backend = InMemoryBackend()
        self.read = MemoryReadRepository(self.backend)
        self.graph = MemoryGraph()

    def pipeline(self, operation, cls=None, write=None, access=None):
        write = write or MemoryWriteRepository(self.backend)
        read, graph = self.read, self.graph
        made = {
            MemoryOperation.STORE: lambda c: c(write, IntelligenceEngine(), graph=graph, read_repo=read,
                                               access_policy=access),
            MemoryOperation.SEARCH: lambda c: c(read, planner=MemoryRulePlanner(), strategy=KeywordStrategy(),
                                                graph=graph),
            MemoryOperation.UPDATE: lambda c: c(write, read, IntelligenceEngine(), access_policy=access),
            MemoryOperation.DELETE: lambda c: c(write, read, access_policy=access, graph=graph),
            MemoryOperation.ARCHIVE: lambda c: c(write, read, access_policy=access),
            MemoryOperation.RESTORE: lambda c: c(write, read, access_policy=access),
            MemoryOperation.FEEDBACK: lambda c: c(read_repo=read, write_repo=write, access_policy=access),
            MemoryOperation.NAVIGATE: lambda c: c(read),
            MemoryOperation.CONSOLIDATE: lambda c: c(read, write, graph=graph),
        }
        return made[operation](cls or MEMORY_PIPELINES[operation])

    def registry(self, cls=PipelineRegistry, given=None, write=None, access=None):
        registry = cls()
        for operation in MemoryOperation:
            registry.register(operation, (given or {}).get(operation) or self.pipeline(operation, write=write,
                                                                                       access=access))
        return registry


MEMORY_PIPELINES = {MemoryOperation.STORE: StorePipeline, MemoryOperation.SEARCH: SearchPipeline,
                    MemoryOperation.UPDATE: UpdatePipeline, MemoryOperation.DELETE: DeletePipeline,
                    MemoryOperation.ARCHIVE: ArchivePipeline, MemoryOperation.RESTORE: RestorePipeline,
                    MemoryOperation.FEEDBACK: FeedbackPipeline, MemoryOperation.NAVIGATE: NavigatePipeline,
                    MemoryOperation.CONSOLIDATE: ConsolidationPipeline}


def outcome(result):
    """What a caller reads of a pipeline's answer: its success, error, and the records it names."""
    data = result.data
    if isinstance(data, dict):
        data = sorted((k, v if isinstance(v, int) else len(v)) for k, v in data.items())
    elif hasattr(data, "items"):
        data = [r.id for r in data.items]
    elif hasattr(data, "content"):
        data = (data.id, data.content, data.version)
    return (result.success, result.error_code, result.error, data if isinstance(data, (list, tuple)) else None)


async def memory_lifecycle(runtime):
    owner = TenantContext("t1", user_id="u1", permissions=["memory:admin"])
    other = TenantContext("t1", user_id="u2")
    seen = [outcome(await runtime.store(memory(f"m{i}", text), owner)) for i, text in enumerate(MEMORIES)]
    seen.append(outcome(await runtime.search(MemorySearchQuery(text="budget review"), owner)))
    changed = memory("m0", "quarterly budget review moved to friday")
    seen.append(outcome(await runtime.update(changed, other, expected_version=1)))
    seen.append(outcome(await runtime.update(changed, owner, expected_version=1)))
    seen.append(outcome(await runtime.feedback("m0", "relevant", owner)))
    seen.append(outcome(await runtime.archive("m1", owner)))
    seen.append(outcome(await runtime.restore("m1", owner)))
    seen.append(outcome(await runtime.delete("m3", other)))
    seen.append(outcome(await runtime.delete("m3", owner)))
    seen.append(outcome(await runtime.navigate(3, context=owner)))
    seen.append(outcome(await runtime.consolidate("t1", owner)))
    seen.append(outcome(await runtime.search(MemorySearchQuery(text="budget"), owner)))
    seen.append(sorted((r.id, r.content) for r in await runtime.all("t1")))
    return seen


class MemoryRun(PerRun):
    def drive(self, runtime_of):
        async def drive(obj):
            return await memory_lifecycle(runtime_of(obj, self[-1]))

        return drive


def pipeline_row(operation):
    return pytest.param(lambda cls, parts: parts.pipeline(operation, cls), MEMORY_PIPELINES[operation], ["execute"],
                        MemoryPipeline, ("name",),
                        lambda obj, parts: MemoryRuntime(parts.registry(given={operation: obj}), parts.read),
                        id=f"pipeline-{operation}")


MEMORY_STORE_PARTS = [
    *[pipeline_row(operation) for operation in MemoryOperation],
    pytest.param(lambda cls, parts: cls(parts.pipeline(MemoryOperation.STORE)), InstrumentedPipeline, ["execute"],
                 MemoryPipeline, ("name",),
                 lambda obj, parts: MemoryRuntime(parts.registry(given={MemoryOperation.STORE: obj}), parts.read),
                 id="instrumented"),
    pytest.param(lambda cls, parts: parts.registry(cls), PipelineRegistry, ["register", "get", "has", "list"], object,
                 (), lambda obj, parts: MemoryRuntime(obj, parts.read), id="registry"),
    pytest.param(lambda cls, parts: cls(parts.backend), MemoryWriteRepository, ["store", "update", "delete"], object,
                 (), lambda obj, parts: MemoryRuntime(parts.registry(write=obj), parts.read), id="write-repository"),
    pytest.param(lambda cls, parts: cls(), MemoryAccessPolicy, ["check"], object, (),
                 lambda obj, parts: MemoryRuntime(parts.registry(access=obj), parts.read), id="access-policy"),
]


@walks(*row_classes(MEMORY_STORE_PARTS))
@pytest.mark.parametrize("make, builtin, methods, base, attributes, runtime_of", MEMORY_STORE_PARTS)
async def test_memory_store_parts(make, builtin, methods, base, attributes, runtime_of):
    runs = MemoryRun()

    def build(cls):
        parts = MemoryParts()
        return make(cls, parts), parts

    check(await walk(runs.make(build), builtin, methods, runs.drive(runtime_of), base=base, attributes=attributes))


@walks(MemoryRepository)
async def test_memory_repository(clock):
    """The legacy repository under the memory retriever, which hands it to each strategy it dispatches to."""
    # on a held clock: the recency term of the scores stays the same from one form's drive to the next
    backends = []

    def make(cls):
        backends.append(InMemoryBackend())
        return cls(backends[-1])

    async def drive(repository):
        writer = MemoryWriteRepository(backends[-1])
        for i, text in enumerate(MEMORIES):
            await writer.store(memory(f"m{i}", text))
        retriever = MemoryRetriever()
        retriever.register_strategy(StrategyType.HYBRID, HybridStrategy(Embedder()))
        seen = []
        for strategy in (StrategyType.KEYWORD, StrategyType.RECENT, StrategyType.SUMMARY, StrategyType.HYBRID):
            plan = MemoryRulePlanner().plan("budget review", {"tenant": "t1", "strategy": strategy.value, "top_k": 3})
            found = await retriever.retrieve(plan, MemoryPolicy(tenant="t1"), repository)
            seen.append((str(strategy), [(r.entry.id, round(r.score, 9)) for r in found]))
        return seen

    check(await walk(make, MemoryRepository, ["store", "get", "delete", "find", "search_semantic", "find_all", "count",
                                              "clear"], drive))
