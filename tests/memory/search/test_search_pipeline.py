"""SearchPipeline end to end over both stores: plan, weights, retrieval, access, gates, selection,
compression and the score report; the result gates and associative expansion on their own."""
import datetime as dt
import logging

import pytest

import quarlo.memory.pipeline.search as search_mod
from quarlo.memory.contracts import MemorySearchQuery
from quarlo.memory.pipeline import MemoryOperation, PipelineResult, SearchRequest
from quarlo.memory.pipeline.search import SearchPipeline, _ReadRepositoryAdapter
from quarlo.memory.plan import StrategyType
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.selection import FEATURE_NAMES, LinearDecisionModel, SelectionGate
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.profiles import profile_for
from quarlo.memory.strategy import HybridStrategy, KeywordStrategy, RRFStrategy, SemanticStrategy
from quarlo.memory.tenant import TenantContext
from quarlo.memory.types import LifecycleState, MemoryType

from .conftest import FakeRepo, WordEmbedder, make_record, plan

CTX = TenantContext("t1", user_id="u1")


def request(text="cat", ctx=CTX, **q):
    return SearchRequest(query=MemorySearchQuery(text=text, **q), context=ctx)


async def test_search_end_to_end_and_report(store):
    pipe = SearchPipeline(MemoryReadRepository(store))
    assert pipe.name == MemoryOperation.SEARCH
    res = await pipe.execute(request("cat", limit=3))
    assert res.success and set(res.metadata) == {"results_count", "retrieval_scores"}
    page = res.data
    assert page.cursor is None and page.has_more is False and page.total == len(page.items) == res.metadata["results_count"]
    assert {r.tenant for r in page.items} == {"t1"}
    for entry in res.metadata["retrieval_scores"]:
        assert list(entry)[:3] == ["score", "embedding_cosine", "keyword"]
        assert entry["feature_names"] == list(FEATURE_NAMES) and len(entry["features"]) == 15


def _stamp(clock, form):
    """The package's frozen now as a record time: local (naive), in UTC, or at +05:00."""
    seconds, micros = divmod(round(clock.wall() * 1e6), 10**6)
    zone = {"local": None, "utc": dt.timezone.utc, "+05:00": dt.timezone(dt.timedelta(hours=5))}[form]
    return dt.datetime.fromtimestamp(seconds, zone).replace(microsecond=micros)


@pytest.mark.parametrize("strategy", ["keyword", "hybrid", "rrf"])
@pytest.mark.parametrize("backend", ["memory", "sqlite"])
async def test_a_query_matching_no_word_is_told_apart_by_its_keyword_entry_for_every_type(tmp_path, clock, backend,
                                                                                         strategy):
    """What the README says of memory search: a record sharing no word with the query is still found,
    with the keyword strategy scored by importance and recency alone, (0.08 + 0.2 x importance) x its
    type's boost for a new record, the same for one instant whatever the form of its time; its
    `keyword` entry is 0.0 and a record sharing a word has one above 0.0, for every type and with the
    hybrid and rank-fusion strategies too. No min_score at or below 0.364 leaves out every record that
    matches no word, and 0.25 leaves in preferences and procedures."""
    types = list(MemoryType)
    forms = ["local", "utc", "+05:00"]
    store = InMemoryBackend() if backend == "memory" else SQLiteBackend(tmp_path / "memory.db")
    expected = {}
    for t in types:
        for f in forms:
            for importance in (profile_for(t).base_importance, 1.0):
                stamp = _stamp(clock, f)
                for word, text in (("no", "apples are red"), ("sky", "the sky is blue")):
                    rid = f"{t.value}-{f}-{importance}-{word}"
                    await store.put(MemoryRecord(id=rid, content=text, tenant="t1", user_id="u1", memory_type=t,
                                                 version=1, metadata={}, created_at=stamp, updated_at=stamp,
                                                 importance_score=importance))
                    expected[rid] = (0.08 + 0.2 * importance) * profile_for(t).retrieval_boost
    chosen = {"keyword": None, "hybrid": HybridStrategy(WordEmbedder()), "rrf": RRFStrategy(WordEmbedder())}[strategy]
    pipe = SearchPipeline(MemoryReadRepository(store), strategy=chosen)
    for query, matching in (("zebra crossing", ()), ("sky", ("sky",))):
        res = await pipe.execute(request(query, limit=len(expected)))
        assert res.success and len(res.data.items) == len(expected)
        got = {r.id: e for r, e in zip(res.data.items, res.metadata["retrieval_scores"])}
        assert set(got) == set(expected)
        kept = sorted(rid for rid, e in got.items() if e["keyword"] > 0.0)
        assert kept == sorted(rid for rid in expected if rid.rsplit("-", 1)[1] in matching)
        if strategy != "keyword":
            continue
        alone = {rid: e["score"] for rid, e in got.items() if rid not in kept}
        assert alone == pytest.approx({rid: expected[rid] for rid in alone}, abs=1e-9)
        assert max(alone.values()) == pytest.approx(0.364, abs=1e-9)  # a preference of importance 1.0
        assert sorted(t.value for t in types if alone[f"{t.value}-local-{profile_for(t).base_importance}-no"] >= 0.25) \
            == ["preference", "procedure"]
        assert [r.id for r in (await pipe.execute(request(query, limit=len(expected), min_score=0.365))).data.items
                if r.id not in kept] == []
    if backend == "sqlite":
        store.close()


class _GenericKeyword(KeywordStrategy):
    """A subclass: the store never ranks for it, so it always takes the generic path."""


class _GenericHybrid(HybridStrategy):
    """Likewise for the hybrid blend."""


@pytest.mark.parametrize("served, generic", [(lambda: None, _GenericKeyword),
                                             (lambda: HybridStrategy(WordEmbedder()),
                                              lambda: _GenericHybrid(WordEmbedder()))])
async def test_the_sqlite_store_ranks_for_the_pipeline_with_the_generic_hits(tmp_path, served, generic):
    store = SQLiteBackend(tmp_path / "memory.db")
    for tenant in ("t1", "t2"):
        for i in range(40):
            await store.put(make_record(f"r{i}", f"cat note {i} dog" if i % 3 else f"fish {i}", tenant=tenant,
                                        user="u1" if i % 2 else "u2", minutes_ago=i % 7))
    repo = MemoryReadRepository(store)
    strategy = served()
    pipe = SearchPipeline(repo) if strategy is None else SearchPipeline(repo, strategy=strategy)
    before = store._blends_served
    ours = await pipe.execute(request("cat dog", limit=8))
    assert store._blends_served == before + 1  # ranked in the store, off the event loop thread
    theirs = await SearchPipeline(repo, strategy=generic()).execute(request("cat dog", limit=8))
    assert store._blends_served == before + 1
    assert ours.success and theirs.success and ours.data.items
    assert [r.id for r in ours.data.items] == [r.id for r in theirs.data.items]
    # The recency signal moves with the clock between the two searches: scores agree to that.
    for a, b in zip(ours.metadata["retrieval_scores"], theirs.metadata["retrieval_scores"]):
        assert a.keys() == b.keys() and a["keyword"] == b["keyword"]
        assert a["score"] == pytest.approx(b["score"], rel=1e-6)
    store.close()


async def test_other_users_records_never_leave_the_pipeline(store):
    pipe = SearchPipeline(MemoryReadRepository(store))
    for user in ("u1", "u2"):
        res = await pipe.execute(request("cat dog fish bird tree", ctx=TenantContext("t1", user_id=user), limit=10))
        assert res.success and res.data.items and {r.user_id for r in res.data.items} == {user}
    anonymous = await pipe.execute(request("cat", ctx=TenantContext("t1"), limit=10))
    assert anonymous.success and anonymous.data.items == []
    await store.put(make_record("shared", "cat shared note", user=""))
    anonymous = await pipe.execute(request("cat", ctx=TenantContext("t1"), limit=10))
    assert [r.id for r in anonymous.data.items] == ["shared"]


@pytest.mark.parametrize("make", [lambda: SemanticStrategy(WordEmbedder()), lambda: RRFStrategy(WordEmbedder())])
async def test_search_with_embedding_strategies(store, make):
    res = await SearchPipeline(MemoryReadRepository(store), strategy=make()).execute(request("cat dog", limit=2))
    assert res.success and 1 <= res.data.total <= 2 and all(r.user_id == "u1" for r in res.data.items)


async def test_planner_context_policy_and_rerank_flag():
    seen = {}

    class Planner:
        async def plan(self, text, ctx):
            seen["ctx"] = dict(ctx)
            return plan(text, top_k=ctx["top_k"])

    class Strategy:
        async def retrieve(self, p, policy, repo):
            seen["rerank"], seen["policy"], seen["repo"] = p.rerank, policy, repo
            seen["metadata"] = dict(p.metadata)
            return []

    class Store:
        supports_policy_persistence = True

        async def get_scoring_policy(self, tenant):
            return {"keyword_weight": 0.9}

    ctx = TenantContext("t1", user_id="u1", scope_user=True)
    after = dt.datetime(2024, 1, 2, 3, 4, 5)
    pipe = SearchPipeline(MemoryReadRepository(None), planner=Planner(), strategy=Strategy(), policy_store=Store())
    res = await pipe.execute(request("q", ctx=ctx, limit=4, memory_type=MemoryType.EVENT, created_after=after))
    assert res.success and res.data.total == 0 and res.metadata == {"results_count": 0, "retrieval_scores": []}
    assert seen["ctx"]["after"] == "2024-01-02T03:04:05" and seen["ctx"]["types"] == [MemoryType.EVENT]
    assert seen["ctx"]["tenant_id"] == "t1" and seen["ctx"]["top_k"] == 4
    assert seen["rerank"] is False and seen["policy"].user == "u1" and isinstance(seen["repo"], _ReadRepositoryAdapter)
    assert seen["metadata"] == {"scoring_policy": {"keyword_weight": 0.9}}
    await SearchPipeline(MemoryReadRepository(None), planner=Planner(), strategy=Strategy()).execute(
        request("q", ctx=TenantContext("t1", user_id="u1")))
    assert seen["policy"].user is None and seen["metadata"] == {}


async def test_failures_come_back_as_results():
    class Broken:
        async def retrieve(self, p, policy, repo):
            raise LookupError("index gone")

    res = await SearchPipeline(MemoryReadRepository(None), strategy=Broken()).execute(request())
    assert (res.success, res.error, res.error_code, res.data, res.metadata) == (False, "index gone", "LookupError",
                                                                                 None, {})
    no_ctx = await SearchPipeline(MemoryReadRepository(None)).execute(SearchRequest(query=MemorySearchQuery(text="x")))
    assert no_ctx.success is False and no_ctx.error_code == "AttributeError"


async def test_selection_gate_in_pipeline(repo):
    w = {n: 0.0 for n in FEATURE_NAMES}
    w["rank_norm"] = -1.0
    gate = SelectionGate(LinearDecisionModel(w, bias=0.5))  # keeps hits in the first half of the ranking
    plain = await SearchPipeline(repo).execute(request("cat dog fish bird", limit=10))
    res = await SearchPipeline(repo, selector=gate).execute(request("cat dog fish bird", limit=10))
    assert plain.data.total == 3 and res.success and res.data.items == plain.data.items[:1]
    assert all("features" in e for e in res.metadata["retrieval_scores"])



def hit(id, score, **fields):
    return RetrievalResult(make_record(id, f"text {id}", **fields), score, StrategyType.KEYWORD)


def test_result_gates(caplog):
    for s in (search_mod._WARNED_POST_FILTER, search_mod._WARNED_MIN_SCORE):
        s.clear()
    gates = search_mod._apply_gates
    p = plan("x", min_score=0.5)
    assert [h.entry.id for h in gates([hit("a", 0.5), hit("b", 0.4)], p, None)] == ["a"]
    dead = [hit("q", 1.0, lifecycle=LifecycleState.QUARANTINED), hit("r", 1.0, is_archived=True),
            hit("d", 1.0, is_deleted=True), hit("e", 1.0, lifecycle=LifecycleState.EXPIRED)]
    assert [h.entry.id for h in gates(dead, plan("x"), None)] == ["e"]
    q = MemorySearchQuery(tags=["a", "b"])
    tagged = [hit("1", 1.0, tags=["a"]), hit("2", 1.0, tags=["b", "a", "c"])]
    assert [h.entry.id for h in gates(tagged, plan("x"), q)] == ["2"]
    floors = [hit("neg", 1.0, importance_score=-0.1), hit("zero", 1.0)]
    assert [h.entry.id for h in gates(floors, plan("x"), MemorySearchQuery(min_importance=0.0))] == ["zero"]
    inferred = [hit("i", 1.0, source_type="inferred"), hit("I", 1.0, source_type="Inferred"), hit("n", 1.0)]
    assert [h.entry.id for h in gates(inferred, plan("x"), MemorySearchQuery(exclude_inferred=True))] == ["I", "n"]
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.pipeline.search"):
        unconfirmed = [hit(str(i), 1.0) for i in range(4)]
        assert gates(unconfirmed, plan("x"), MemorySearchQuery(verified_only=True)) == []
        gates([hit("h", 1.0, category="home")], plan("x"), MemorySearchQuery(category="work"))
        gates([hit("h", 1.0, category="home")], plan("x"), MemorySearchQuery(category="play"))
        rrf = plan("x", strategy=StrategyType.RRF, min_score=0.5)
        gates([hit("z", 0.01234)], rrf, None)
        gates([hit("z", 0.01234)], rrf, None)
        gates([], rrf, None)
    messages = [r.getMessage() for r in caplog.records]
    assert any(m.startswith("Filter verified_only=True removed EVERY one of the 4 candidates") for m in messages)
    assert sum(m.startswith("Filter category='work'") for m in messages) == 1
    assert not any("category='play'" in m for m in messages)
    assert sum(m.startswith("min_score=0.5 removed EVERY candidate for strategy 'rrf', whose best score on this query "
                            "was 0.0123.") for m in messages) == 1


def test_features_or_none_reports_once(caplog):
    search_mod._WARNED_FEATURELESS.discard("object")
    broken = RetrievalResult(object(), 0.5, StrategyType.KEYWORD)
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.pipeline.search"):
        assert search_mod._features_or_none(broken, [broken]) is None
        assert search_mod._features_or_none(broken, [broken]) is None
    assert sum("could not assemble selection features for a object entry" in r.getMessage()
               for r in caplog.records) == 1


class Graph:
    def __init__(self, edges):
        self.edges, self.calls = edges, []

    async def traverse(self, start, relationship=None, depth=1, tenant=None):
        self.calls.append((start, depth, tenant))
        return self.edges.get(start, [])


class BatchRepo:
    def __init__(self, records):
        self.records, self.asked = {r.id: r for r in records}, []

    async def get_batch(self, ids, tenant=None):
        self.asked.append(list(ids))
        return [self.records.get(i) for i in ids]


async def test_associative_expansion():
    linked = make_record("l2", "linked two")
    foreign = make_record("lf", "foreign", tenant="t2")
    gone = make_record("lx", "archived", is_archived=True)
    repo = BatchRepo([linked, foreign, gone, make_record("l1", "linked one")])
    graph = Graph({"s": [{"id": "l2", "depth": 2}, {"id": "l2", "depth": 1}, {"id": "b"}, {"id": "lf"},
                         {"id": "lx"}, {"id": "missing"}],
                   "b": [{"id": "l1"}, {"id": "l2"}]})
    pipe = SearchPipeline(repo, graph=graph)
    hits = [hit("s", 0.8), hit("b", 0.3), hit("c", 0.05), hit("d", 0.01)]
    out = await pipe._expand_associative(hits, plan("x", graph_depth=0), "t1")
    assert [c[0] for c in graph.calls] == ["s", "b", "c"] and graph.calls[0][1:] == (1, "t1")
    assert repo.asked[0] == ["l2", "lf", "lx", "missing"]
    by = {h.entry.id: h for h in out}
    assert by["l2"].score == 0.4 and by["l2"].metadata == {"associative": True, "via": "s", "hop": 1}
    assert by["l2"].breakdown.total == 0.4 and by["l2"].breakdown.keyword == 0.0
    assert by["l1"].score == 0.15 and "lf" not in by and "lx" not in by
    assert [h.entry.id for h in out] == ["s", "l2", "b", "l1", "c", "d"]
    assert await pipe._expand_associative([], plan("x"), "t1") == []
    same = await pipe._expand_associative([hit("a", 0.3), hit("b2", 0.9)], plan("x"), "t1")
    assert [h.entry.id for h in same] == ["b2", "a"]


async def test_search_never_crosses_tenants(store):
    pipe = SearchPipeline(MemoryReadRepository(store))
    for tenant, word in (("t1", "cat"), ("t2", "tree")):
        for user in ("u1", "u2"):
            res = await pipe.execute(request(word, ctx=TenantContext(tenant, user_id=user), limit=10))
            assert res.success and res.data.items
            assert {(r.tenant, r.user_id) for r in res.data.items} == {(tenant, user)}


def test_module_surface_and_warn_once_registries(caplog):
    import enum
    import logging

    import quarlo.memory.pipeline.search as search

    assert search.logger is logging.getLogger("quarlo.memory.pipeline.search")
    assert all(isinstance(r, set) for r in (search._WARNED_FEATURELESS, search._WARNED_MIN_SCORE,
                                            search._WARNED_POST_FILTER))

    class Strategy(str, enum.Enum):
        ONCE_ONLY = "once-only-strategy"

    with caplog.at_level(logging.WARNING, logger="quarlo.memory.pipeline.search"):
        search._warn_min_score_emptied(Strategy.ONCE_ONLY, 0, 0.5)
        search._warn_min_score_emptied("once-only-strategy", 0.0, 0.4)  # same key: enum value, 0 == 0.0
        first = len(caplog.records)
        search._warn_min_score_emptied(Strategy.ONCE_ONLY, 0.25, 0.1)  # another threshold warns again
    assert first == 1 and len(caplog.records) == 2
    assert ("once-only-strategy", 0.0) in search._WARNED_MIN_SCORE
