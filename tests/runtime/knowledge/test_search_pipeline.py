"""The knowledge search pipeline end to end on the in-memory stores with a deterministic embedder,
and its phases one by one: planning, retrieval paths, fusion, reranking, selection, budget, cache,
events, failures, cancellation and tenants."""
import asyncio
import copy
import gc
import pickle
import weakref
import zlib
from types import SimpleNamespace

import pytest

from quarlo.events import EventEmitter
from quarlo.foundation.cache.memory import MemoryCache
from quarlo.runtime.knowledge import (
    HybridRetriever,
    KeywordRetriever,
    KnowledgePipeline,
    KnowledgeRegistry,
    KnowledgeSearchRequest,
    KnowledgeSearchResult,
    RerankerRegistry,
    RetrievalStrategyRegistry,
    RRFReranker,
    SearchPipeline,
    SemanticRetriever,
)
from quarlo.runtime.knowledge.cache import KnowledgeCacheKeys
from quarlo.runtime.knowledge.context import DefaultKnowledgeContextBuilder, InMemoryKnowledgeSessionManager
from quarlo.runtime.knowledge.contracts import (
    Citation,
    KnowledgeChunk,
    KnowledgeSource,
    RetrievalCandidate,
)
from quarlo.runtime.knowledge.contracts.retrieval import RetrievalResponse
from quarlo.runtime.knowledge.errors import KnowledgeStrategyNotFoundError
from quarlo.runtime.knowledge.planning import RuleBasedRetrievalPlanner, RuleKnowledgePlanner
from quarlo.runtime.knowledge.policies import (
    RETRIEVAL_POLICY_DEFAULT,
    RETRIEVAL_POLICY_THOROUGH,
    FusionConfig,
    RerankConfig,
    RetrievalPolicy,
)
from quarlo.runtime.knowledge.processing import ResultPostProcessingPipeline
from quarlo.runtime.knowledge.storage import StorageRegistry
from quarlo.runtime.knowledge.storage_impl import InMemoryContentStore, InMemoryVectorStore

DIM = 32


def vec(text):
    """Deterministic: a hashed bag of the text's words."""
    v = [0.0] * DIM
    for word in text.lower().split():
        v[zlib.crc32(word.encode()) % DIM] += 1.0
    return v


class Embedder:
    def __init__(self):
        self.calls = []

    async def embed(self, text):
        self.calls.append(text)
        return vec(text)


DOCS = {
    "guide": ["the cat sat on the warm mat", "dogs bark at the mailman", "cats purr when they are happy"],
    "notes": ["a mat is a flat piece of fabric", "birds sing in the morning"],
}


async def world(tenants=(None, "t1")):
    """Stores, registries and retrievers holding the same chunk ids in each tenant, with the tenant's
    name written into every text so a leak across tenants shows."""
    storage = StorageRegistry()
    content, vectors = InMemoryContentStore(), InMemoryVectorStore()
    storage.register("content", content)
    storage.register("vector", vectors)
    sources = KnowledgeRegistry()
    for tenant in tenants:
        for sid, texts in DOCS.items():
            sources.register(KnowledgeSource(sid, f"{sid} title", "", "test", len(texts), None), tenant=tenant)
            for i, text in enumerate(texts):
                cid = f"{sid}:{i}"
                body = f"{text} ({tenant or 'default'})"
                c = KnowledgeChunk(cid, body, sid, f"{sid} title", i, 0.0, metadata={"tenant": tenant})
                await content.store(cid, c, tenant=tenant)
                await vectors.store(cid, vec(body), c, tenant=tenant)
    strategies = RetrievalStrategyRegistry()
    for r in (SemanticRetriever(storage), KeywordRetriever(storage), HybridRetriever(storage=storage)):
        strategies.register(r)
    return storage, sources, strategies


class Events:
    def __init__(self):
        self.seen = []

    async def emit(self, event, data):
        self.seen.append((event, data))


class Observed:
    def __init__(self):
        self.calls = []

    def record_cache_hit(self):
        self.calls.append("hit")

    def record_cache_miss(self):
        self.calls.append("miss")

    def record_retrieval(self, record):
        self.calls.append(record)


async def pipeline(**kw):
    _, sources, strategies = await world()
    kw.setdefault("knowledge_registry", sources)
    kw.setdefault("strategy_registry", strategies)
    kw.setdefault("embedder", Embedder())
    return SearchPipeline(**kw)


def cand(cid, score, sid="s1", strategy="x", breakdown=None, content=None):
    c = KnowledgeChunk(cid, content or f"text {cid}", sid, f"title {sid}", 0, 0.0)
    return RetrievalCandidate(c, score, KnowledgeSource(sid, "t", "", "p", 0, None), strategy, breakdown or {})


# ---- records and assembly ----


def test_request_result_and_assembly_defaults():
    r = KnowledgeSearchRequest("q")
    assert (r.strategy, r.budget, r.max_chunks, r.include_citations, r.citation_format) == ("hybrid", 4000, 10, True,
                                                                                              "inline")
    assert all(v is None for v in (r.query_embedding, r.sources, r.reranker, r.tenant, r.similarity_threshold,
                                   r.filters, r.context))
    a, b = (KnowledgeSearchResult([], 0, [], "q", 1, 0, "s", "none", 0.0) for _ in range(2))
    a.metadata["x"] = 1
    assert b.metadata == {}
    p = SearchPipeline()
    assert isinstance(p, KnowledgePipeline)
    assert isinstance(p._query_planner, RuleKnowledgePlanner)
    assert isinstance(p._retrieval_planner, RuleBasedRetrievalPlanner)
    assert isinstance(p._context_builder, DefaultKnowledgeContextBuilder)
    assert isinstance(p._session_manager, InMemoryKnowledgeSessionManager)
    assert p._cache_ttl == 300.0 and SearchPipeline(cache_ttl=0)._cache_ttl == 0
    for name in ("_embedder", "_retrieval_policy", "_retrieval_strategy", "_post_processor", "_cache_integration",
                 "_domain_metrics", "_source_executor", "_event_emitter", "_cache_provider", "_fallback_chain",
                 "_observability"):
        assert getattr(p, name) is None, name
    empty = RetrievalStrategyRegistry()
    assert SearchPipeline(strategy_registry=empty)._strategy_registry is empty


# ---- end to end ----


async def test_hybrid_search_end_to_end():
    embedder = Embedder()
    p = await pipeline(embedder=embedder)
    out = await p.execute(KnowledgeSearchRequest("warm mat cat", max_chunks=3, citation_format="footnote"))
    assert out.success and out.error is None and out.metadata["latency_ms"] >= 0
    res = out.data
    assert res.chunks[0].id == "guide:0" and res.total_chunks == len(res.chunks) <= 3
    assert res.strategy_used == "hybrid" and res.reranker_used == "rrf" and res.query == "warm mat cat"
    assert [s.id for s in res.sources] == ["guide", "notes"]
    assert res.tokens_used == sum(max(1, len(c.content) // 4) for c in res.chunks)
    assert res.metadata == {"strategy_used": "hybrid", "reranker_used": "rrf", "query": "warm mat cat"}
    top = res.chunks[0]
    assert top.citation == Citation("guide", "guide title", 0, format="footnote")
    assert set(top.metadata) == {"tenant", "retrieval"} and top.metadata["retrieval"]["score"] == top.score
    assert embedder.calls == ["warm mat cat"]
    stored = p._strategy_registry.get("semantic")
    assert stored is not None


# A hit holds its metadata (the stored chunk's entries and the "retrieval" entry the search adds) and
# its citation as plain values while no one reads them: a burst's results stay out of the collector.
# Reading, copying and pickling see what they always did, and a cycle closed through what a read
# handed out is collected.
@pytest.mark.parametrize("close", [
    lambda hit: hit.metadata["retrieval"]["legs"].update(hit=hit),
    lambda hit: setattr(hit.citation, "url", hit),
], ids=["metadata", "citation"])
@pytest.mark.parametrize("cached", [False, True], ids=["searched", "cache-hit"])
async def test_hits_stay_out_of_the_collector_until_read(close, cached):
    p = await pipeline(cache_provider=MemoryCache() if cached else None)
    request = KnowledgeSearchRequest("warm mat cat", strategy="semantic", max_chunks=3)
    if cached:
        await p.execute(request)
    out = await p.execute(request)
    assert ("cache_hit" in out.metadata) is cached
    res = out.data
    assert res.chunks and not any(gc.is_tracked(c) for c in res.chunks)
    top = res.chunks[0]
    twin, again = copy.copy(top), pickle.loads(pickle.dumps(top))
    assert twin == top == again and repr(twin) == repr(top)
    meta = top.metadata
    assert gc.is_tracked(top) and top.metadata is meta and meta["retrieval"] is top.metadata["retrieval"]
    assert meta == {"tenant": None,
                    "retrieval": {"score": top.score, "strategy": "semantic", "legs": {"embedding": top.score}}}
    meta["retrieval"]["legs"]["seen"] = True
    assert top.metadata["retrieval"]["legs"]["seen"] and "seen" not in twin.metadata["retrieval"]["legs"]
    close(top)
    gone = weakref.ref(top)
    del top, twin, again, meta, res, out
    gc.collect()
    assert gone() is None


async def test_search_stays_in_its_tenant():
    p = await pipeline()
    for tenant, label in ((None, "(default)"), ("t1", "(t1)")):
        res = (await p.execute(KnowledgeSearchRequest("cat mat", tenant=tenant))).data
        assert res.chunks and all(c.content.endswith(label) for c in res.chunks)
        assert all(c.metadata["tenant"] == tenant for c in res.chunks)
    res = (await p.execute(KnowledgeSearchRequest("cat mat", tenant="nobody"))).data
    assert res.chunks == [] and res.sources == []
    missing = await p.execute(KnowledgeSearchRequest("cat", sources=["guide"], tenant="nobody"))
    assert missing.success and missing.data.chunks == [] and missing.data.reranker_used == "none"


async def test_rerank_post_process_and_budget_shape_the_result():
    rerankers = RerankerRegistry()
    rerankers.register(RRFReranker())
    chain = ResultPostProcessingPipeline().set_default_processors()
    p = await pipeline(reranker_registry=rerankers, post_processor=chain)
    res = (await p.execute(KnowledgeSearchRequest("mat", budget=12))).data
    assert 0 < res.tokens_used <= 12
    assert all(0.0 <= c.score <= 1.0 for c in res.chunks)


async def test_post_processing_never_rewrites_stored_chunks():
    stored = KnowledgeChunk("a", "alpha beta", "s1", "t", 0, 0.0, Citation("s1", "t", 0, page=7), metadata=None)

    class One:
        name = "hybrid"

        async def retrieve(self, **kw):
            return [RetrievalCandidate(stored, 3.0, KnowledgeSource("s1", "t", "", "p", 0, None), "x")]

    strategies = RetrievalStrategyRegistry()
    strategies.register(One())
    p = SearchPipeline(strategy_registry=strategies,
                       post_processor=ResultPostProcessingPipeline().set_default_processors())
    res = (await p.execute(KnowledgeSearchRequest("q", include_citations=False))).data
    assert res.chunks[0].citation.page == 1 and res.chunks[0].score == 1.0
    assert stored.citation.page == 7 and stored.metadata is None


# ---- validation, missing sources, failures ----


@pytest.mark.parametrize("query", ["", "   \n", None])
async def test_empty_query_fails_with_event(query):
    events, obs = Events(), Observed()
    p = await pipeline(event_emitter=events, observability=obs)
    out = await p.execute(KnowledgeSearchRequest(query))
    assert not out.success and out.error == "Query must be non-empty" and set(out.metadata) == {"latency_ms"}
    assert events.seen[0][0] == "knowledge.retrieval.failed"
    assert events.seen[0][1]["error"] == "Query must be non-empty" and list(events.seen[0][1]) == [
        "query", "error", "latency_ms", "sources"]
    assert obs.calls == ["miss"]


async def test_missing_sources_answer_empty_without_planning():
    class Planner(RuleKnowledgePlanner):
        calls = 0

        async def plan(self, query, context=None):
            Planner.calls += 1
            return await super().plan(query, context)

    events, cache = Events(), MemoryCache()
    p = await pipeline(event_emitter=events, query_planner=Planner(), cache_provider=cache)
    out = await p.execute(KnowledgeSearchRequest("cat", sources=["nope", "gone"], strategy="keyword"))
    res = out.data
    assert out.success and set(out.metadata) == {"latency_ms"}
    assert (res.chunks, res.total_chunks, res.sources, res.tokens_used, res.reranker_used, res.strategy_used) == (
        [], 0, [], 0, "none", "keyword")
    assert Planner.calls == 0 and await cache.size() == 0
    assert events.seen == [("knowledge.retrieval.completed", {"query": "cat", "total_chunks": 0,
                                                              "latency_ms": events.seen[0][1]["latency_ms"],
                                                              "strategy_used": "keyword",
                                                              "sources": ["nope", "gone"]})]
    out = await p.execute(KnowledgeSearchRequest("cat", sources=[]))
    assert out.success and out.data.chunks


async def test_unknown_strategy_fails_after_one_embedding():
    embedder = Embedder()
    p = await pipeline(embedder=embedder)
    out = await p.execute(KnowledgeSearchRequest("cat", strategy="nope"))
    assert not out.success and out.error == "Retrieval strategy 'nope' not found"
    assert embedder.calls == ["cat"]


async def test_budget_value_error_fails_bare():
    class Packager:
        def package(self, chunks, budget):
            raise ValueError("budget too small")

    events = Events()
    p = await pipeline(packager=Packager(), event_emitter=events)
    out = await p.execute(KnowledgeSearchRequest("cat"))
    assert not out.success and out.error == "budget too small" and out.metadata == {}
    assert events.seen == []


async def test_failures_of_handlers_and_cache_writes():
    class Raising(EventEmitter):
        pass

    emitter = EventEmitter()

    async def explode(event):
        raise RuntimeError("handler broke")

    emitter.on("knowledge.retrieval.completed", explode)
    cache = MemoryCache()
    p = await pipeline(event_emitter=emitter, cache_provider=cache)
    out = await p.execute(KnowledgeSearchRequest("cat"))
    assert not out.success and out.error == "handler broke" and await cache.size() == 1
    emitter.on("knowledge.retrieval.failed", explode)
    with pytest.raises(RuntimeError, match="handler broke"):
        await p.execute(KnowledgeSearchRequest("dog"))

    class BadCache(MemoryCache):
        async def set(self, key, value, ttl=None):
            raise OSError("disk full")

    out = await (await pipeline(cache_provider=BadCache())).execute(KnowledgeSearchRequest("cat"))
    assert not out.success and out.error == "disk full"


async def test_cancellation_passes_through_without_failure_event():
    started = asyncio.Event()

    class Slow:
        name = "slow"

        async def retrieve(self, query, embedding, sources, max_chunks, similarity_threshold, filters, *, tenant):
            started.set()
            await asyncio.sleep(3600)

    _, sources, _ = await world()
    strategies = RetrievalStrategyRegistry()
    strategies.register(Slow())
    events = Events()
    p = SearchPipeline(knowledge_registry=sources, strategy_registry=strategies, event_emitter=events)
    task = asyncio.ensure_future(p.execute(KnowledgeSearchRequest("cat", strategy="slow")))
    await started.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert events.seen == []


class Writer:
    """A first leg that lets the loop run (as a store's worker hop does) and then, when told to,
    stores a chunk that beats every other for "cat mat" before it answers."""
    name = "writer"

    def __init__(self, content, write):
        self.content, self.write = content, write

    async def retrieve(self, query, embedding, sources, max_chunks, similarity_threshold, filters=None, *,
                       tenant=None):
        await asyncio.sleep(0)
        await asyncio.sleep(0)
        if self.write:
            chunk = KnowledgeChunk("guide:9", "cat mat cat mat cat", "guide", "guide title", 9, 0.0)
            await self.content.store("guide:9", chunk, tenant=tenant)
        return []


@pytest.mark.parametrize("write", [False, True])
@pytest.mark.parametrize("road", ["policy", "hybrid"])
async def test_the_keyword_leg_after_another_ranks_the_index_as_it_then_stands(write, road):
    # The keyword leg may rank while the leg before it waits; a chunk stored meanwhile must still be
    # ranked, and without one the ranking is the leg's own.
    storage, sources, strategies = await world(tenants=(None,))
    content = storage.get("content")
    keyword = strategies.get("keyword")
    writer = Writer(content, write)
    if road == "policy":
        strategies.register(writer)
        p = SearchPipeline(knowledge_registry=sources, strategy_registry=strategies, embedder=Embedder(),
                           retrieval_policy={"strategies": ["writer", "keyword"], "fusion": FusionConfig()})
        request = KnowledgeSearchRequest("cat mat")
    else:
        strategies.register(HybridRetriever(semantic=writer, keyword=keyword))  # replaces "hybrid"
        p = SearchPipeline(knowledge_registry=sources, strategy_registry=strategies, embedder=Embedder())
        request = KnowledgeSearchRequest("cat mat", strategy="hybrid")
    out = await p.execute(request)
    assert out.success, out.error
    alone = await keyword.retrieve("cat mat", None, sources.list_sources(), 20, 0.0, None, tenant=None)
    assert [c.chunk.id for c in alone][0] == ("guide:9" if write else "guide:0")
    assert [c.id for c in out.data.chunks][0] == alone[0].chunk.id


async def test_a_search_cancelled_in_its_first_leg_leaves_no_task_behind():
    started = asyncio.Event()

    class Slow:
        name = "slow"

        async def retrieve(self, query, embedding, sources, max_chunks, similarity_threshold, filters=None, *,
                           tenant=None):
            started.set()
            await asyncio.sleep(3600)

    _, sources, strategies = await world(tenants=(None,))
    strategies.register(Slow())
    p = SearchPipeline(knowledge_registry=sources, strategy_registry=strategies, embedder=Embedder(),
                       retrieval_policy={"strategies": ["slow", "keyword"], "fusion": FusionConfig()})
    before = asyncio.all_tasks()
    task = asyncio.ensure_future(p.execute(KnowledgeSearchRequest("cat mat")))
    await started.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    for _ in range(3):
        await asyncio.sleep(0)
    assert asyncio.all_tasks() == before


# ---- the result cache ----


async def test_cache_hits_misses_and_keys():
    cache, obs = MemoryCache(), Observed()
    p = await pipeline(cache_provider=cache, cache_ttl=60.0)
    first = await p.execute(KnowledgeSearchRequest("cat mat"))
    hit = await p.execute(KnowledgeSearchRequest("cat mat"))
    assert hit.metadata["cache_hit"] is True and hit.data == first.data
    hit.data.chunks.clear()
    again = await p.execute(KnowledgeSearchRequest("cat mat"))
    assert again.data.chunks == first.data.chunks and again.data.latency_ms == first.data.latency_ms
    keys = list((await cache.size(),))
    assert keys == [1]
    for changed in (dict(budget=5), dict(max_chunks=1), dict(reranker="none"), dict(include_citations=False),
                    dict(citation_format="apa"), dict(filters={"a": 1}), dict(similarity_threshold=0.9),
                    dict(query_embedding=vec("cat")), dict(context={"intent": "definition"})):
        out = await p.execute(KnowledgeSearchRequest("cat mat", **changed))
        assert "cache_hit" not in out.metadata, changed
    context = {"intent": "comparison"}
    planned = await p.execute(KnowledgeSearchRequest("cat mat", context=context))
    assert "top_k" in context and "cache_hit" not in planned.metadata  # planning writes into the caller's map
    again_planned = await p.execute(KnowledgeSearchRequest("cat mat", context=context))
    assert again_planned.metadata["cache_hit"] is True
    other_tenant = await p.execute(KnowledgeSearchRequest("cat mat", tenant="t1"))
    assert "cache_hit" not in other_tenant.metadata
    assert all(c.content.endswith("(t1)") for c in other_tenant.data.chunks)
    dropped = await cache.delete_prefix(KnowledgeCacheKeys.query_namespace_prefix("t1"))
    assert dropped == 1
    assert "cache_hit" in (await p.execute(KnowledgeSearchRequest("cat mat"))).metadata


async def test_what_a_caller_edits_in_its_result_never_reaches_the_cache():
    p = await pipeline(cache_provider=MemoryCache())
    first = (await p.execute(KnowledgeSearchRequest("cat mat"))).data
    pristine = [(c.content, c.metadata["retrieval"]["score"], c.citation.source_title) for c in first.chunks]
    for result in (first, (await p.execute(KnowledgeSearchRequest("cat mat"))).data):
        for c in result.chunks:
            c.content = "edited"
            c.metadata["retrieval"]["score"] = -1
            c.metadata["tenant"] = "edited"
            c.citation.source_title = "edited"
        result.metadata["edited"] = True
    hit = (await p.execute(KnowledgeSearchRequest("cat mat"))).data
    assert [(c.content, c.metadata["retrieval"]["score"], c.citation.source_title) for c in hit.chunks] == pristine
    assert all(c.metadata["tenant"] is None for c in hit.chunks) and "edited" not in hit.metadata


@pytest.mark.parametrize("max_chunks, error", [
    # The request keeps what it is given; the search reads its count as every count is read.
    (None, "max_chunks must be an int, not NoneType (None)"), (1.5, "max_chunks must be an int, not float (1.5)"),
    ("10", "max_chunks must be an int, not str ('10')"), (True, "max_chunks must be an int, not bool (True)"),
])
async def test_unusable_max_chunks_fail_naming_it(max_chunks, error):
    events = Events()
    out = await (await pipeline(event_emitter=events)).execute(KnowledgeSearchRequest("cat", max_chunks=max_chunks))
    assert not out.success and out.error.startswith(error)
    assert [e for e, _ in events.seen] == ["knowledge.retrieval.failed"]


@pytest.mark.parametrize("huge, large", [(2**62, 10**6), (2**63 - 1, 10**6), (2**64, 10**6), (10**30, 10**6),
                                         (-(2**64), -(10**6))], ids=["2**62", "2**63-1", "2**64", "10**30", "-2**64"])
async def test_a_max_chunks_past_any_list_selects_as_a_large_one(huge, large):
    p = await pipeline()
    got = await p.execute(KnowledgeSearchRequest("cat mat", max_chunks=huge))
    want = await p.execute(KnowledgeSearchRequest("cat mat", max_chunks=large))
    assert got.success and want.success, (got.error, want.error)
    assert [c.id for c in got.data.chunks] == [c.id for c in want.data.chunks]
    assert (len(got.data.chunks) > 0) == (huge > 0)


@pytest.mark.parametrize("cached", [False, True], ids=["uncached", "cached"])
@pytest.mark.parametrize("fields, error", [
    ({"sources": "guide"}, "sources must be a list of source ids (str) or None, not a str"),
    ({"sources": b"guide"}, "sources must be a list of source ids (str) or None, not a bytes"),
    ({"sources": "g" * 200_000}, "sources must be a list of source ids (str) or None, not a str"),
    ({"query_embedding": "0.5"}, "query_embedding[0] must be a number, not str"),
], ids=["str-sources", "bytes-sources", "long-str-sources", "str-vector"])
async def test_a_text_where_a_list_goes_fails_before_it_is_read(cached, fields, error):
    # Read as a list, a text was keyed (and its sources looked up) one character at a time; the same
    # request fails the same way with a cache and without one, and the cache is not consulted.
    cache = MemoryCache()
    p = await pipeline(cache_provider=cache if cached else None)
    out = await p.execute(KnowledgeSearchRequest("cat", **fields))
    assert not out.success and out.error.startswith(error), out.error
    assert await cache.size() == 0


@pytest.mark.parametrize("bad", [{"tenant": "__default__"}, {"tenant": 5}, {"query": "a\0b"}])
async def test_refused_cache_keys_reach_the_caller(bad):
    p = await pipeline(cache_provider=MemoryCache())
    fields = {"query": "cat", **bad}
    with pytest.raises((ValueError, TypeError)):
        await p.execute(KnowledgeSearchRequest(**fields))


async def test_observability_records():
    obs_mod = pytest.importorskip("quarlo.runtime.knowledge.observability")
    obs = Observed()
    p = await pipeline(cache_provider=MemoryCache(), observability=obs)
    await p.execute(KnowledgeSearchRequest("cat", strategy="keyword"))
    await p.execute(KnowledgeSearchRequest("cat", strategy="keyword"))
    await p.execute(KnowledgeSearchRequest("cat", sources=["nope"]))
    miss, full, hit, hit_rec, miss2, empty = obs.calls
    assert (miss, hit, miss2) == ("miss", "hit", "miss")
    assert isinstance(full, obs_mod.KnowledgeRetrievalRecord)
    assert (full.query, full.strategy_used, full.reranker_used, full.cache_hit) == ("cat", "keyword", "rrf", False)
    assert full.chunks_returned > 0 and full.tokens_used > 0
    assert hit_rec.cache_hit and hit_rec.strategy_used == "" and hit_rec.query == "cat"
    assert (empty.strategy_used, empty.reranker_used, empty.chunks_returned) == ("hybrid", "none", 0)


# ---- planning ----


async def test_query_planning_writes_the_context():
    p = await pipeline()
    ctx = {"top_k": 3, "strategy": "keyword", "intent": "compare"}
    plan = await p._query_planning(KnowledgeSearchRequest("q", max_chunks=7, strategy="", context=ctx))
    assert ctx["top_k"] == 7 and ctx["strategy"] == "keyword" and plan.top_k == 7 and plan.intent == "compare"
    empty = {}
    await p._query_planning(KnowledgeSearchRequest("q", sources=[], context=empty))
    assert empty == {}
    ctx = {"x": 1}
    await p._query_planning(KnowledgeSearchRequest("q", sources=["a"], context=ctx))
    assert ctx == {"x": 1, "strategy": "hybrid", "sources": ["a"], "top_k": 10}


@pytest.mark.parametrize(
    "policy, steps, fusion, explicit",
    [(None, ["semantic", "keyword"], "rrf", False),
     (RETRIEVAL_POLICY_DEFAULT, ["semantic", "keyword"], "rrf", False),
     (RETRIEVAL_POLICY_THOROUGH, ["hybrid", "semantic", "keyword"], "weighted", True),
     ({"strategies": ["keyword", "semantic"]}, ["keyword", "semantic"], "rrf", True),
     ({"enable_multi_strategy": True}, ["semantic", "keyword"], "rrf", False)],
)
async def test_retrieval_planning(policy, steps, fusion, explicit):
    p = await pipeline(retrieval_policy=policy)
    plan = await p._query_planning(KnowledgeSearchRequest("q"))
    exec_plan = await p._retrieval_planning(plan)
    assert [s.strategy for s in exec_plan.strategies] == steps
    assert exec_plan.fusion.strategy == fusion and exec_plan.metadata["explicit_strategies"] is explicit


@pytest.mark.parametrize(
    "default, fallbacks, expected",
    [("hybrid", ["semantic", "keyword"], ["hybrid", "semantic", "keyword"]), ("keyword", ["keyword"], ["keyword"]),
     ("", ["semantic", "", "semantic", "keyword"], ["semantic", "keyword"]), (None, None, [])],
)
def test_object_policy_strategies(default, fallbacks, expected):
    policy = {"default_strategy": default, "fallback_strategies": fallbacks}
    assert SearchPipeline._object_policy_strategies(policy) == expected


# ---- retrieval paths ----


class Chain:
    def __init__(self, answer):
        self.answer, self.calls = answer, []

    async def execute(self, **kw):
        self.calls.append(kw)
        return self.answer


class Strategy:
    def __init__(self, label="semantic", candidates=None):
        self.label, self.requests, self.candidates = label, [], candidates or []

    async def retrieve(self, request):
        self.requests.append(request)
        return RetrievalResponse(self.candidates, self.label)


async def test_fallback_chain_wins_and_gets_keywords():
    chain, strategy = Chain([cand("a", 0.9, "guide")]), Strategy()
    p = await pipeline(fallback_chain=chain, retrieval_strategy=strategy)
    res = (await p.execute(KnowledgeSearchRequest("cat", max_chunks=4, filters={"f": 1}, tenant="t1",
                                                  similarity_threshold=0.1))).data
    assert [c.id for c in res.chunks] == ["a"] and strategy.requests == []
    kw = chain.calls[0]
    assert list(kw) == ["query", "embedding", "sources", "max_chunks", "filters", "similarity_threshold", "tenant"]
    assert (kw["max_chunks"], kw["filters"], kw["similarity_threshold"], kw["tenant"]) == (8, {"f": 1}, 0.1, "t1")
    assert [s.id for s in kw["sources"]] == ["guide", "notes"] and kw["embedding"] == vec("cat")
    assert await (await pipeline(fallback_chain=Chain(None)))._multi_retrieve_with_fallback(
        KnowledgeSearchRequest("q"), None) == {}


async def test_retrieval_strategy_path_sends_a_retrieval_request():
    strategy = Strategy("none")
    p = await pipeline(retrieval_strategy=strategy)
    res = (await p.execute(KnowledgeSearchRequest("cat", sources=["notes"], query_embedding=[1.0]))).data
    assert res.chunks == []
    req = strategy.requests[0]
    assert (req.query, req.sources, req.top_k, req.query_embedding, req.filters) == ("cat", ["notes"], 20, None, {})


async def test_explicit_strategies_run_each_step_with_the_rewritten_query():
    seen = []

    class Recording:
        def __init__(self, name):
            self.name = name

        async def retrieve(self, **kw):
            seen.append((self.name, kw["query"], kw["embedding"]))
            return [cand(f"{self.name}-1", 1.0)]

    strategies = RetrievalStrategyRegistry()
    for n in ("semantic", "keyword"):
        strategies.register(Recording(n))
    embedder = Embedder()
    p = SearchPipeline(strategy_registry=strategies, embedder=embedder,
                       retrieval_policy={"strategies": ["keyword", "semantic"]})
    out = await p.execute(KnowledgeSearchRequest("  AI rocks  ", context={"acronym_map": {"AI": "artificial"}}))
    assert out.success
    assert [s[0] for s in seen] == ["keyword", "semantic"] and len(embedder.calls) == 1
    assert seen[0][1] == seen[1][1] == embedder.calls[0] and "artificial" in seen[0][1]


async def test_one_strategy_keeps_the_untrimmed_query():
    seen = []

    class Recording:
        name = "hybrid"

        async def retrieve(self, **kw):
            seen.append(kw)
            return []

    strategies = RetrievalStrategyRegistry()
    strategies.register(Recording())
    p = SearchPipeline(strategy_registry=strategies)
    await p.execute(KnowledgeSearchRequest("  cat  ", query_embedding=[]))
    assert seen[0]["query"] == "  cat  " and seen[0]["embedding"] == [] and seen[0]["max_chunks"] == 20
    assert seen[0]["similarity_threshold"] == 0.5


@pytest.mark.parametrize(
    "request_value, policy, expected",
    [(0.0, {"similarity_threshold": 0.8}, 0.0), (None, {}, 0.5), (None, None, 0.5),
     (None, SimpleNamespace(similarity_threshold="0.3"), 0.3), (None, RETRIEVAL_POLICY_DEFAULT, 0.5)],
)
def test_effective_threshold(request_value, policy, expected):
    p = SearchPipeline(retrieval_policy=policy)
    assert p._effective_similarity_threshold(KnowledgeSearchRequest("q", similarity_threshold=request_value)) == expected


async def test_resolve_sources():
    _, sources, _ = await world()
    p = SearchPipeline(knowledge_registry=sources)
    assert [s.id for s in p._resolve_sources(["guide", "nope", "guide"])] == ["guide", "guide"]
    assert p._resolve_sources([]) == [] and len(p._resolve_sources(None, tenant="t1")) == 2
    assert p._resolve_sources(None, tenant="other") == []


# ---- fusion ----


def test_fusion_methods():
    p = SearchPipeline()
    assert p._merge_fusion({}, FusionConfig()) == []
    only = [cand("b", 0.2), cand("a", 0.9)]
    assert p._merge_fusion({"x": only}, FusionConfig()) is only and only[0].score == 0.2
    a1, b1, a2 = cand("a", 5.0), cand("b", 1.0), cand("a", 0.1)
    fused = p._merge_fusion({"s": [a1, b1], "k": [a2]}, FusionConfig(rrf_k=0))
    assert fused[0] is a1 and fused[0].score == pytest.approx(2 / 61) and fused[1].score == pytest.approx(1 / 62)
    many = {"s": [cand(f"c{i}", float(i)) for i in range(70)], "k": [cand("z", 1.0)]}
    assert len(p._merge_fusion(many, FusionConfig(strategy="weighted"))) == 60
    w = p._merge_fusion({"s": [cand("a", 1.0), cand("b", 0.0)], "k": [cand("b", 2.0)]},
                        FusionConfig(strategy="weighted", weights={"s": "2", "gone": 9.0}))
    assert [c.chunk.id for c in w] == ["a", "b"] and w[0].score == 2.0 and w[1].score == 0.5


@pytest.mark.parametrize("fusion", [None, FusionConfig(strategy="RRF"), FusionConfig(strategy="none"),
                                    {"strategy": "rrf"}])
def test_best_score_merge(fusion):
    p = SearchPipeline()
    a1 = cand("a", 2.0, breakdown={"semantic": 0.2})
    b1 = cand("b", 4.0, breakdown={"semantic": 0.4})
    a2 = cand("a", 9.0, breakdown={"keyword": 9.0})
    c2 = cand("c", 1.0, breakdown={"keyword": 1.0})
    merged = p._merge_fusion({"semantic": [a1, b1], "keyword": [a2, c2]}, fusion)
    assert merged == [a1, b1, c2] and merged[0] is a1
    assert (a1.score, b1.score, c2.score) == (1.0, 1.0, 0.0)
    assert a1.breakdown == {"semantic": 0.2, "keyword": 9.0} and a1.strategy == "max" and c2.strategy == "x"
    lone = cand("z", 3.0)
    assert p._merge_max({"a": [lone], "b": []}) == [lone] and lone.score == 0.5


# ---- reranking, selection, materialising ----


@pytest.mark.parametrize(
    "reranker, policy, expected",
    [("cross_encoder", RetrievalPolicy(rerank=RerankConfig(enabled=False)), "cross_encoder"), (None, None, "rrf"),
     (None, RetrievalPolicy(rerank=RerankConfig(enabled=False)), None),
     (None, RetrievalPolicy(rerank=RerankConfig(strategy="cross_encoder")), "cross_encoder"),
     (None, RetrievalPolicy(rerank=RerankConfig(strategy="")), "rrf"),
     (None, {"rerank": {"enabled": False}}, "rrf"), ("", None, "")],
)
def test_resolve_reranker(reranker, policy, expected):
    p = SearchPipeline(retrieval_policy=policy)
    assert p._resolve_reranker(KnowledgeSearchRequest("q", reranker=reranker)) == expected


async def test_rerank_and_reported_name():
    calls = []

    class Reranker:
        name = "mine"

        async def rerank(self, query, candidates, top_k):
            calls.append(top_k)
            return list(reversed(candidates))

    registry = RerankerRegistry()
    registry.register(Reranker())
    p = SearchPipeline(reranker_registry=registry)
    req = KnowledgeSearchRequest("q", max_chunks=10)
    cands = [cand("a", 1.0), cand("b", 0.5)]
    assert [c.chunk.id for c in await p._rerank(req, cands, "mine")] == ["b", "a"] and calls == [20]
    assert await p._rerank(req, cands, "unknown") is cands
    assert await p._rerank(req, [], "mine") == [] and calls == [20]
    disabled = await pipeline(retrieval_policy=RetrievalPolicy(rerank=RerankConfig(enabled=False)))
    assert (await disabled.execute(KnowledgeSearchRequest("cat"))).data.reranker_used == "none"
    named = await pipeline()
    assert (await named.execute(KnowledgeSearchRequest("cat", reranker="ghost"))).data.reranker_used == "ghost"


def test_source_and_chunk_selection():
    p = SearchPipeline(retrieval_policy={"max_chunks_per_source": 2.9})
    cands = [cand("a", 0.1, "s1"), cand("b", 0.9, "s1"), cand("c", 0.5, "s1"), cand("d", 0.3, "s2")]
    assert p._effective_max_per_source() == 2
    assert [c.chunk.id for c in p._source_selection(cands)] == ["b", "c", "d"]
    assert SearchPipeline()._effective_max_per_source() is None
    assert len(SearchPipeline()._source_selection(cands * 2)) == 7
    twice = [cand("a", 0.1), cand("b", 0.5), cand("a", 0.9), cand("c", 0.5)]
    assert [c.chunk.id for c in p._chunk_selection(twice, 2)] == ["b", "c"]


def test_materialize_chunk():
    c = cand("a", 0.7, strategy="rrf", breakdown={"semantic": 0.3})
    c.chunk.metadata = {"lang": "en", "retrieval": "old"}
    c.chunk.citation = Citation("s1", "t", 0)
    out = SearchPipeline._materialize_chunk(c)
    assert out is not c.chunk and out.score == 0.7 and out.citation is c.chunk.citation
    assert out.metadata == {"lang": "en", "retrieval": {"score": 0.7, "strategy": "rrf", "legs": {"semantic": 0.3}}}
    assert c.chunk.metadata["retrieval"] == "old" and out.metadata["retrieval"]["legs"] is not c.breakdown
    c.chunk.metadata = None
    assert list(SearchPipeline._materialize_chunk(c).metadata) == ["retrieval"]


async def test_citations_off_keeps_stored_citations():
    class One:
        name = "hybrid"

        async def retrieve(self, **kw):
            c = cand("a", 1.0)
            c.chunk.citation = Citation("orig", "t", 3, page=9)
            return [c, cand("b", 0.5)]

    strategies = RetrievalStrategyRegistry()
    strategies.register(One())
    p = SearchPipeline(strategy_registry=strategies)
    res = (await p.execute(KnowledgeSearchRequest("q", include_citations=False))).data
    assert res.chunks[0].citation.source_id == "orig" and res.chunks[1].citation is None
    ctx = await p._build_context([KnowledgeChunk("x", "", "s", "t", 0, 0.0), KnowledgeChunk("y", "x" * 9, "s", "t", 0,
                                                                                             0.0)],
                                 KnowledgeSearchRequest("q"), 1.0, "none")
    assert ctx.total_tokens == 3


class Stall:
    """A collaborator operation that never finishes until cancelled; records that it started."""

    def __init__(self):
        self.started = asyncio.Event()

    async def __call__(self, *args, **kwargs):
        self.started.set()
        await asyncio.sleep(3600)


@pytest.mark.parametrize("stage", ["cache_get", "planner", "reranker", "post_processor", "context_builder",
                                   "cache_set", "completion_event"])
async def test_cancellation_passes_through_every_stage(stage):
    stall = Stall()
    events = Events()
    kw = {"event_emitter": events}

    class Cache(MemoryCache):
        async def get(self, key):
            return await stall() if stage == "cache_get" else None

        async def set(self, key, value, ttl=None):
            if stage == "cache_set":
                await stall()

    class Planner(RuleKnowledgePlanner):
        async def plan(self, query, context=None):
            if stage == "planner":
                await stall()
            return await super().plan(query, context)

    class Reranker:
        name = "rrf"

        async def rerank(self, query, candidates, top_k):
            await stall()

    class Post:
        async def process(self, candidates):
            await stall()

    class Builder(DefaultKnowledgeContextBuilder):
        async def build(self, *args, **kwargs):
            await stall()

    class Emitter(Events):
        async def emit(self, event, data):
            await super().emit(event, data)
            if event == "knowledge.retrieval.completed":
                await stall()

    kw["cache_provider"] = Cache()
    kw["query_planner"] = Planner()
    if stage == "reranker":
        kw["reranker_registry"] = RerankerRegistry()
        kw["reranker_registry"].register(Reranker())
    if stage == "post_processor":
        kw["post_processor"] = Post()
    if stage == "context_builder":
        kw["context_builder"] = Builder()
    if stage == "completion_event":
        kw["event_emitter"] = events = Emitter()
    p = await pipeline(**kw)
    task = asyncio.ensure_future(p.execute(KnowledgeSearchRequest("cat")))
    await stall.started.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert all(name != "knowledge.retrieval.failed" for name, _ in events.seen)


def test_source_selection_executor_reads_retrieval_candidates():
    from quarlo.runtime.knowledge.policies import SourceRule, SourceSelectionExecutor, SourceSelectionPolicy

    policy = SourceSelectionPolicy(min_score=0.2, allowed_sources=["s1", "s2"], allowed_providers=["p"],
                                   source_rules={"s2": SourceRule("s2", priority=5.0, weight=0.5)})
    p = SearchPipeline(source_executor=SourceSelectionExecutor(policy),
                       retrieval_policy={"max_chunks_per_source": 1})
    a, b, c, d, low = (cand("a", 0.9, "s1"), cand("b", 0.8, "s2"), cand("c", 0.7, "s1"), cand("d", 0.9, "s3"),
                       cand("e", 0.1, "s1"))
    out = p._source_selection([a, b, c, d, low])
    assert out == [b, a, c] and all(type(x) is RetrievalCandidate for x in out)
    assert b.score == 0.4 and a.score == 0.9


def test_source_selection_executor_written_against_candidates():
    class ByChunk:
        """Reads and writes candidates the way a retrieval component does."""

        def filter_sources(self, candidates):
            return [c for c in candidates if c.source.id != "s3" and c.chunk.metadata.get("keep", True)]

        def apply_weights(self, candidates):
            for c in candidates:
                c.breakdown["weighted"] = c.score
                c.strategy = c.strategy + "+weighted"
            return candidates

        def sort_by_priority(self, candidates):
            return sorted(candidates, key=lambda c: c.chunk.id, reverse=True)

    a, b, c = cand("a", 0.9, "s1"), cand("b", 0.8, "s3"), cand("c", 0.7, "s2")
    out = SearchPipeline(source_executor=ByChunk())._source_selection([a, b, c])
    assert len(out) == 2 and out[0] is c and out[1] is a
    assert (a.strategy, a.breakdown) == ("x+weighted", {"weighted": 0.9})


# ---- loop passes ----


class ClockEmbedder:
    """Embeds as Embedder does, logging each query and moving the manual clock by `spend` seconds:
    a search that takes that long on the loop thread."""

    def __init__(self, clock, log, spend):
        self.clock, self.log, self.spend = clock, log, spend

    async def embed(self, text):
        self.log.append(text)
        self.clock.advance(self.spend)
        return vec(text)


async def mark(log, text):
    log.append(text)


async def logged(log, awaitable, mark):
    result = await awaitable
    log.append(mark)
    return result


async def fresh_slice(p, clock, embedder):
    """Spends whatever slice the thread's clock is in, so one search (whose embedder takes no time)
    gives a pass, after which a new slice begins at the standing clock."""
    spend, embedder.spend = embedder.spend, 0.0
    clock.advance(0.003)
    await p.execute(KnowledgeSearchRequest("warm up"))
    await clock.settle()
    embedder.spend = spend


@pytest.mark.parametrize("strategy", ["keyword", "semantic", "hybrid"])
async def test_a_search_that_spends_its_slice_gives_the_loop_a_pass(clock, strategy):
    """With the clock standing still a search never suspends (another task runs only after it); once
    its work has taken longer than the slice, the other task runs between its phases; the results
    are the same either way."""
    answers = {}
    for spend in (0.0, 0.003):
        log = []
        embedder = ClockEmbedder(clock, log, spend)
        p = await pipeline(embedder=embedder)
        await fresh_slice(p, clock, embedder)
        log.clear()
        search = asyncio.ensure_future(logged(log, p.execute(KnowledgeSearchRequest("cat mat", strategy=strategy)),
                                              "done"))
        other = asyncio.ensure_future(mark(log, "other"))
        result = await search
        await other
        assert result.success, result.error
        answers[spend] = [(c.id, c.score, c.metadata["retrieval"]) for c in result.data.chunks]
        assert log == (["cat mat", "done", "other"] if spend == 0.0 else ["cat mat", "other", "done"])
    assert answers[0.0] == answers[0.003] and answers[0.0]


async def test_concurrent_searches_share_the_spent_slice(clock):
    """A search started beside one that spent the slice steps aside before its own work: the loop's
    other tasks run first, so a burst of searches cannot add up to one long pass."""
    log = []
    embedder = ClockEmbedder(clock, log, 0.003)
    p = await pipeline(embedder=embedder)
    await fresh_slice(p, clock, embedder)
    log.clear()
    searches = [asyncio.ensure_future(p.execute(KnowledgeSearchRequest(q, strategy="keyword")))
                for q in ("cat mat", "dogs bark")]
    other = asyncio.ensure_future(mark(log, "other"))
    results = await asyncio.gather(*searches)
    await other
    assert log[:2] == ["cat mat", "other"] and log[2] == "dogs bark"
    assert all(r.success and r.data.chunks for r in results)


async def test_searches_in_a_row_in_one_task_give_the_loop_passes(clock):
    """Searches awaited one after another in one task, none of which suspends: once the slice is spent
    the next one lets the loop run its other tasks."""
    log = []
    embedder = ClockEmbedder(clock, log, 0.0006)
    p = await pipeline(embedder=embedder)
    await fresh_slice(p, clock, embedder)
    log.clear()

    async def many():
        for i in range(4):
            result = await p.execute(KnowledgeSearchRequest(f"cat {i}", strategy="keyword"))
            assert result.success, result.error

    task = asyncio.ensure_future(many())
    other = asyncio.ensure_future(mark(log, "other"))
    await task
    await other
    assert log.index("other") == 3  # 1.8 ms of work spent the slice (1.2 ms had not)



# ---- what a waiting search holds ----


class GatedVectors(InMemoryVectorStore):
    """The in-memory vector store whose chunk reads wait until the test opens the gate, so a search can
    be looked at while it waits on its store."""

    def __init__(self):
        super().__init__()
        self.waiting, self.gate = asyncio.Event(), asyncio.Event()

    async def get(self, key, *, tenant=None):
        self.waiting.set()
        await self.gate.wait()
        return await super().get(key, tenant=tenant)


def alive(names):
    """How many tracked objects of each type name (coroutines by their qualified name) exist now."""
    found = dict.fromkeys(names, 0)
    for o in gc.get_objects():
        name = getattr(o, "__qualname__", None) if asyncio.iscoroutine(o) else type(o).__name__
        if name in found:
            found[name] += 1
    return found


def searching_runtime(search):
    """A knowledge runtime whose searches run `search`."""
    from quarlo.runtime.knowledge import KnowledgeOperation, KnowledgePipelineRegistry, KnowledgeRuntime

    registry = KnowledgePipelineRegistry()
    registry.register(KnowledgeOperation.SEARCH, search)
    return KnowledgeRuntime(pipeline_registry=registry)


HELD = ["KnowledgePlan", "RetrievalExecutionPlan", "StrategyStep", "FusionStep", "SemanticRetriever.retrieve",
        "HybridRetriever.retrieve", "KnowledgeRuntime.retrieve", "SearchPipeline.execute"]


@pytest.mark.parametrize("strategy", ["semantic", "hybrid"])
async def test_a_search_waiting_on_its_store_keeps_no_plan_hits_or_layer_coroutines(strategy):
    storage, sources, strategies = await world(tenants=(None,))
    vectors = GatedVectors()
    for key in ("guide:0", "guide:1", "notes:0"):
        obj = await storage.get("vector").get(key)
        await vectors.store(key, vec(obj.content), obj)
    storage.register("vector", vectors)
    rt = searching_runtime(SearchPipeline(knowledge_registry=sources, strategy_registry=strategies,
                                          embedder=Embedder()))
    before = alive(HELD)
    task = asyncio.ensure_future(rt.search("warm mat cat", strategy=strategy, max_results=2))
    await vectors.waiting.wait()
    assert alive(HELD) == before
    # The vector store's hits (key, similarity) were read and let go.
    assert not [o for o in gc.get_objects() if type(o) is tuple and len(o) == 2 and isinstance(o[0], str)
                and o[0] in ("guide:0", "guide:1", "notes:0") and isinstance(o[1], float)]
    vectors.gate.set()
    got = await task
    assert got and got[0].id == "guide:0"


async def test_the_layers_subclasses_replace_are_still_called():
    calls = []

    class Semantic(SemanticRetriever):
        async def retrieve(self, *args, **kwargs):
            calls.append(type(self).__name__)
            return await super().retrieve(*args, **kwargs)

    class Hybrid(HybridRetriever):
        async def retrieve(self, *args, **kwargs):
            calls.append(type(self).__name__)
            return await super().retrieve(*args, **kwargs)

    class Pipeline(SearchPipeline):
        async def execute(self, request):
            calls.append(type(self).__name__)
            return await super().execute(request)

    storage, sources, _ = await world(tenants=(None,))
    strategies = RetrievalStrategyRegistry()
    strategies.register(Hybrid(semantic=Semantic(storage), keyword=KeywordRetriever(storage)))
    rt = searching_runtime(Pipeline(knowledge_registry=sources, strategy_registry=strategies, embedder=Embedder()))
    got = await rt.search("warm mat cat", strategy="hybrid")
    assert got[0].id == "guide:0"
    assert calls == ["Pipeline", "Hybrid", "Semantic"]


def test_records_a_search_makes_of_plain_values_stay_out_of_the_collector():
    from quarlo.runtime.knowledge.contracts import KnowledgeRetrievalRequest
    from quarlo.runtime.knowledge.observability import KnowledgeRetrievalRecord

    for record in (KnowledgeSearchRequest("q", strategy="keyword", tenant="t"), Citation("s", "title", 0),
                   KnowledgeRetrievalRecord(query="q", latency_ms=1.5), KnowledgeRetrievalRequest("q", tenant="t")):
        assert not gc.is_tracked(record), record
    request = KnowledgeSearchRequest("q", filters={"lang": "en"})
    assert gc.is_tracked(request)
    for record, field in ((KnowledgeSearchRequest("q"), "context"), (Citation("s", "t", 0), "url"),
                          (KnowledgeRetrievalRecord(), "query"), (KnowledgeRetrievalRequest("q"), "filters")):
        setattr(record, field, {"self": record})  # a cycle through the record: the collector must see it
        assert gc.is_tracked(record), record
