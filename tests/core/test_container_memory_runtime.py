"""Memory runtimes the container assembles from configuration, end to end on real stores: a SQLite
file, and the PostgreSQL and Redis servers the memory tests start on loopback. Store, search,
feedback and consolidation through them give what a runtime built by hand gives, and no operation
crosses a tenant."""
import contextlib
import datetime as dt
import inspect
import logging
import pathlib
import sys
import uuid
from unittest import mock

import pytest
import yaml

import quarlo.core.container as cm
from quarlo.config.loader import ConfigLoader
from quarlo.core.container import Container
from quarlo.errors.memory import MemoryOperationError
from quarlo.memory.backend.postgres import PostgresBackend
from quarlo.memory.backend.redis import RedisBackend
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.graph import MemoryGraph
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.pipeline import PipelineRegistry
from quarlo.memory.pipeline.consolidate import ConsolidationPipeline
from quarlo.memory.pipeline.feedback import FeedbackPipeline
from quarlo.memory.pipeline.search import SearchPipeline
from quarlo.memory.pipeline.store import StorePipeline
from quarlo.memory.planner import MemoryRulePlanner
from quarlo.memory.record import MemoryRecord
from quarlo.memory.reindex import EmbeddingReindexer
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.runtime import MemoryRuntime
from quarlo.memory.strategy.keyword import KeywordStrategy
from quarlo.memory.tenant import TenantContext
from quarlo.memory.types import MemoryType
from quarlo.runtime.knowledge.community.store_sqlite import SqliteCommunityStore

_servers = pathlib.Path(__file__).resolve().parents[1] / "memory" / "backend"
if str(_servers) not in sys.path:
    sys.path.insert(0, str(_servers))

from servers import postgres_server, redis_server  # noqa: E402,F401  (session-scoped private servers)



def container_from_file(tmp_path, memory, knowledge=None):
    """A container filled from a YAML configuration file, as an application (or the engine) fills it."""
    path = tmp_path / f"quarlo-{uuid.uuid4().hex[:6]}.yaml"
    sections = {"memory": memory}
    if knowledge is not None:
        sections["knowledge"] = knowledge
    path.write_text(yaml.safe_dump(sections))
    container = Container()
    container.config.from_dict(ConfigLoader(str(path)).load().model_dump())
    return container


def build_memory_runtime(memory, tmp_path, knowledge=None):
    container = container_from_file(tmp_path, memory, knowledge)
    return container.memory.runtime(), container.memory.backend()


def record(id, tenant="t1", user="u1", content=None):
    now = dt.datetime.now().replace(microsecond=0)
    return MemoryRecord(id=id, content=content or f"memory {id} of {tenant}", memory_type=MemoryType.FACT,
                        tenant=tenant, version=1, metadata={}, created_at=now, updated_at=now, user_id=user)


def ctx(tenant="t1", user="u1", *permissions):
    return TenantContext(tenant, user_id=user, permissions=list(permissions))


def hand_built(backend):
    """The runtime an application composes itself over the same backend."""
    read, write = MemoryReadRepository(backend), MemoryWriteRepository(backend)
    graph = MemoryGraph()
    registry = PipelineRegistry()
    for pipeline in (
        StorePipeline(write, IntelligenceEngine(), graph=graph, read_repo=MemoryReadRepository(backend)),
        SearchPipeline(MemoryReadRepository(backend), planner=MemoryRulePlanner(), strategy=KeywordStrategy(),
                       graph=graph, policy_store=backend),
        FeedbackPipeline(None, read, write),
        ConsolidationPipeline(MemoryReadRepository(backend), MemoryWriteRepository(backend), graph=graph),
    ):
        registry.register(pipeline.name, pipeline)
    return MemoryRuntime(registry, read)


TEXTS = ["quarterly budget review with the client", "budget for the travel and hiring plan",
         "design review of the release", "weekly meeting about the roadmap"]


async def exercise(runtime):
    """Stores, searches, feedback and consolidation; returns what a caller sees."""
    seen = []
    for i, text in enumerate(TEXTS):
        for tenant in ("ta", "tb"):
            stored = await runtime.store(record(f"m{i}", tenant=tenant, user=f"u{i % 2}", content=text),
                                         ctx(tenant, f"u{i % 2}"))
            assert stored.success, stored
    for tenant in ("ta", "tb"):
        found = await runtime.search(MemorySearchQuery(text="budget review"), ctx(tenant, "u0", "memory:admin"))
        assert found.success, found
        seen.append([(r.id, r.tenant) for r in found.data.items])
        fb = await runtime.feedback("m0", "relevant", ctx(tenant, "u0"))
        assert fb.success, fb
        seen.append(fb.metadata.get("importance_adjusted"))
        consolidated = await runtime.consolidate(tenant, ctx(tenant, "u0", "memory:admin"))
        assert consolidated.success, consolidated
    assert seen[0] and seen[2]  # each tenant's search found its own records
    return seen


def sqlite_section(tmp_path, name):
    return {"backend": "sqlite", "url": str(tmp_path / f"{name}.db"), "options": {"strategy": "keyword"}}


@pytest.mark.parametrize("store", ["sqlite", "postgres", "redis"])
async def test_container_runtime_matches_the_hand_built_one(store, tmp_path, request):
    if store == "sqlite":
        ours_section = sqlite_section(tmp_path, "ours")
        theirs = SQLiteBackend(str(tmp_path / "theirs.db"))
    elif store == "postgres":
        server = request.getfixturevalue("postgres_server")
        ours_section = {"backend": "postgres", "url": server.dsn(server.new_schema())}
        theirs = PostgresBackend(server.dsn(server.new_schema()))
    else:
        server = request.getfixturevalue("redis_server")
        ours_section = {"backend": "redis", "url": server.url,
                        "options": {"prefix": f"c{uuid.uuid4().hex[:8]}:"}}
        theirs = RedisBackend(server.url, prefix=f"h{uuid.uuid4().hex[:8]}:")
    runtime, backend = build_memory_runtime(ours_section, tmp_path)
    assert type(backend) is type(theirs)
    try:
        assert await exercise(runtime) == await exercise(hand_built(theirs))
    finally:
        for b in (backend, theirs):
            close = getattr(b, "close", None)
            if close is not None:
                done = close()
                if inspect.isawaitable(done):
                    await done


async def test_sqlite_runtime_keeps_its_file_and_the_knowledge_stores_sit_beside_it(tmp_path):
    section = sqlite_section(tmp_path, "kept")
    knowledge = {"options": {"graph_db_path": str(tmp_path / "graph.db")}}
    first = container_from_file(tmp_path, section, knowledge)
    assert (await first.memory.runtime().store(record("m1", tenant="ta"), ctx("ta"))).success
    assert type(first.community_store()) is SqliteCommunityStore and (tmp_path / "graph_communities.db").exists()
    again = container_from_file(tmp_path, section, knowledge)
    backend = again.memory.backend()
    assert type(backend) is SQLiteBackend and backend is not first.memory.backend()
    assert (await again.memory.runtime().get("m1", "ta")).content == "memory m1 of ta"


TENANTS, USERS = ("ta", "tb"), ("u1", "u2")


async def test_no_operation_crosses_a_tenant(tmp_path):
    """Two tenants with two users each and the same ids in both, through the container's runtime."""
    runtime, _ = build_memory_runtime(sqlite_section(tmp_path, "tenants"), tmp_path)
    for t in TENANTS:
        for u in USERS:
            assert (await runtime.store(record("shared-" + u, tenant=t, user=u, content=f"budget note {t} {u}"),
                                        ctx(t, u))).success
    snapshot = {(t, u): (await runtime.get("shared-" + u, t)).to_dict() for t in TENANTS for u in USERS}
    admin = ctx("ta", "u1", "memory:admin")
    found = await runtime.search(MemorySearchQuery(text="budget note"), admin)
    assert found.success and {r.tenant for r in found.data.items} == {"ta"}
    for operation in ("archive", "restore", "delete"):
        assert (await getattr(runtime, operation)("shared-u2", admin)).success
    assert (await runtime.feedback("shared-u1", "relevant", admin)).success
    assert (await runtime.consolidate("ta", admin)).success
    for u in USERS:
        assert (await runtime.get("shared-" + u, "tb")).to_dict() == snapshot[("tb", u)]
    foreign = await runtime.store(record("shared-u1", tenant="tb", content="overwrite"), admin)
    assert not foreign.success
    refused = await runtime.delete("shared-u1", ctx("tb", "u2"))
    assert not refused.success
    assert (await runtime.get("shared-u1", "tb")).to_dict() == snapshot[("tb", "u1")]


def test_no_option_value_reaches_a_log_record_or_warning(tmp_path, caplog, recwarn):
    """Building the whole memory group with a secret among the options, a misspelt key and a
    constructor key: no record or warning of the construction carries any option's value."""
    cm._WARNED_UNREAD_OPTIONS.clear()
    secrets = {"embedding_api_key": "sk-live-0123456789", "reranker": "cross_encoder",
               "embedder": "openai", "embedding_model": "model-secret-name", "strategy": "semantic",
               "max_cached_vectors": 77, "api_kye": "sk-typo-9876543210"}
    with caplog.at_level(logging.DEBUG):
        with pytest.raises(MemoryOperationError) as info:  # the misspelt key is refused for a configured backend
            build_memory_runtime({"backend": "sqlite", "url": str(tmp_path / "s.db"), "options": secrets}, tmp_path)
        assert "sk-typo" not in str(info.value)
        container = Container()
        container.use_memory_backend(SQLiteBackend(str(tmp_path / "ready.db")))
        container.config.from_dict({"memory": {"options": dict(secrets, path="postgres://u:pw-secret@db/x")}})
        runtime = container.memory.runtime()
    assert runtime is not None
    texts = [r.getMessage() for r in caplog.records] + [str(w.message) for w in recwarn]
    assert any("api_kye" in t for t in texts) and any("'path'" in t for t in texts)
    for text in texts:
        for value in ("sk-live-0123456789", "sk-typo-9876543210", "model-secret-name", "pw-secret", "77"):
            assert value not in text, text
    cm._WARNED_UNREAD_OPTIONS.clear()


class _ExplicitSearch(SQLiteBackend):
    async def search(self, embedding, tenant=None, limit=10, score_threshold=None, user=None):
        self.searched.append(tenant)
        return await super().search(embedding, tenant, limit, score_threshold, user)


class _CatchAllSearch(SQLiteBackend):
    async def search(self, *args, **kwargs):
        self.searched.append(kwargs.get("tenant"))
        return await super().search(*args, **kwargs)


class _EmptySearch(SQLiteBackend):
    async def search(self, *args, **kwargs):
        self.searched.append(kwargs.get("tenant"))
        return []


@pytest.mark.parametrize("strategy", ["semantic", "hybrid"])
@pytest.mark.parametrize("form", ["explicit", "catch-all", "empty", "class patch"])
async def test_a_store_search_override_runs_once_the_query_has_a_vector(tmp_path, strategy, form):
    """The container's "tfidf" embedder gives no query vector until it is fitted, so the semantic and
    hybrid strategies score the store's records themselves and never ask for `search`; once a reindex
    has fitted it, the store's `search` is what runs, in every form a user replaces it, except for a
    search narrowed to some memory types or a time span, which the store's search cannot take."""
    searched = []

    async def patched(self, *args, **kwargs):
        searched.append(kwargs.get("tenant"))
        return []

    classes = {"explicit": _ExplicitSearch, "catch-all": _CatchAllSearch, "empty": _EmptySearch,
               "class patch": SQLiteBackend}
    backend = classes[form](str(tmp_path / "own.db"))
    if form != "class patch":
        backend.searched = searched
    container = Container()
    container.use_memory_backend(backend)
    container.config.from_dict({"memory": {"options": {"strategy": strategy, "embedder": "tfidf"}}})
    runtime = container.memory.runtime()
    with mock.patch.object(SQLiteBackend, "search", patched) if form == "class patch" else contextlib.nullcontext():
        for i, text in enumerate(TEXTS):
            assert (await runtime.store(record(f"m{i}", tenant="ta", content=text), ctx("ta"))).success
        query = MemorySearchQuery(text="budget review")
        unfitted = await runtime.search(query, ctx("ta"))
        assert unfitted.success and {r.id for r in unfitted.data.items} == {"m0", "m1", "m2", "m3"}
        assert searched == [] and not container.memory.embedder().is_fitted
        embedder = container.memory.embedder()
        assert await EmbeddingReindexer(MemoryReadRepository(backend), MemoryWriteRepository(backend),
                                        embedder).reindex("ta") == len(TEXTS)
        fitted = await runtime.search(query, ctx("ta"))
        assert fitted.success and searched == ["ta"]
        assert fitted.data.items[0].id == "m0"  # the closest by cosine, whatever `search` answered
        for narrowed in (MemorySearchQuery(text="budget review", memory_type=MemoryType.FACT),
                         MemorySearchQuery(text="budget review", created_after=dt.datetime(2000, 1, 1))):
            assert (await runtime.search(narrowed, ctx("ta"))).success
        assert searched == ["ta"]
    backend.close()
