"""Retrieval strategies end to end over the in-memory and SQLite stores through the read repository,
and their contract details over recording repositories."""
import inspect
import math

import pytest

from loop_steps import LoopPasses
import quarlo.memory.strategy as strategy_pkg
from quarlo.memory.record import MemoryRecord
from quarlo.memory.scoring import CompositeScorer, ScoringPolicy
from quarlo.memory.strategy import (HybridStrategy, KeywordStrategy, MemoryStrategy, RecentStrategy, RRFStrategy,
                                    SemanticStrategy, SummaryStrategy)
from quarlo.memory.strategy.base import RetrievalRepository, embed_query
from quarlo.memory.strategy.rrf import _rank_map
from quarlo.memory.plan import StrategyType
from quarlo.memory.text import cosine_similarity
from quarlo.memory.types import MemoryType

from .conftest import FakeRepo, WordEmbedder, make_record, plan, policy, vec


def ids(results):
    return [r.entry.id for r in results]


def test_package_surface_and_contracts():
    assert tuple(strategy_pkg.__all__) == ("MemoryStrategy", "KeywordStrategy", "RecentStrategy", "SemanticStrategy",
                                    "HybridStrategy", "SummaryStrategy", "RRFStrategy")
    assert not hasattr(strategy_pkg, "RetrievalRepository")
    assert inspect.iscoroutinefunction(embed_query)

    class Incomplete(MemoryStrategy):
        pass

    with pytest.raises(TypeError):
        Incomplete()
    for cls in (KeywordStrategy, RecentStrategy, SummaryStrategy):
        assert isinstance(cls(), MemoryStrategy)
    assert str(inspect.signature(RRFStrategy)) == "(embedding_provider, policy=None, k=60)"
    assert str(inspect.signature(HybridStrategy)) == "(embedding_provider, policy=None, semantic_weight=0.5)"


@pytest.mark.parametrize("make", [
    lambda e: KeywordStrategy(), lambda e: SemanticStrategy(e), lambda e: HybridStrategy(e), lambda e: RRFStrategy(e),
    lambda e: RecentStrategy(), lambda e: SummaryStrategy()])
async def test_every_strategy_stays_in_tenant_and_user(make, repo):
    s = make(WordEmbedder())
    for tenant in ("t1", "t2"):
        hits = await s.retrieve(plan("cat dog", top_k=10), policy(tenant), repo)
        assert len(hits) == 5 and {h.entry.tenant for h in hits} == {tenant}
        assert all(isinstance(h.entry, MemoryRecord) for h in hits)
        scoped = await s.retrieve(plan("cat dog", top_k=10), policy(tenant, user="u2"), repo)
        assert sorted(ids(scoped)) == ["b", "d"] and {h.entry.user_id for h in scoped} == {"u2"}


async def test_keyword_ranks_lexical_matches_first_on_store(repo):
    hits = await KeywordStrategy().retrieve(plan("cat", strategy=StrategyType.SUMMARY, top_k=2), policy(), repo)
    assert set(ids(hits)) <= {"a", "b", "e"} and len(hits) == 2
    assert all(h.strategy == StrategyType.SUMMARY for h in hits)
    assert hits[0].score >= hits[1].score and hits[0].breakdown.keyword > 0


async def test_keyword_fetch_path_hydration_and_learned_weights():
    records = [make_record(str(i), f"cat {i}" if i < 3 else f"dog {i}", minutes_ago=i) for i in range(20)]
    plain = FakeRepo(records)
    await KeywordStrategy().retrieve(plan("cat"), policy(), plain)
    assert plain.calls == ["find"]

    hydrated = []

    class Light:
        def __init__(self, r):
            self.id, self.content, self.type, self.memory_type = r.id, r.content, r.memory_type, r.memory_type
            self.created_at, self.importance_score, self._r = r.created_at, r.importance_score, r

        def _hydrate(self):
            hydrated.append(self.id)
            return self._r

    light = FakeRepo([Light(r) for r in records], candidates=True)
    hits = await KeywordStrategy().retrieve(plan("cat", top_k=5), policy(), light)
    assert light.calls == ["find_candidates"] and len(hydrated) == 5
    assert all(isinstance(h.entry, MemoryRecord) for h in hits)
    assert set(ids(hits)[:3]) == {"0", "1", "2"}
    assert await KeywordStrategy().retrieve(plan("cat", top_k=0), policy(), light) == []
    assert len(hydrated) == 5

    # Learned weights replace the constructor's policy for one call; missing weights take their defaults.
    p = plan("cat", top_k=20, metadata={"scoring_policy": {"keyword_weight": 1.0}})
    hits = await KeywordStrategy().retrieve(p, policy(), plain)
    assert hits[0].breakdown.weights["keyword"] == 1.0 and hits[0].breakdown.weights["entity"] == 0.3
    assert (await KeywordStrategy().retrieve(plan("cat", top_k=20, fetch_k=3), policy(), plain)).__len__() == 3


async def test_keyword_ties_put_older_first_and_empty_fetch():
    old, new = make_record("old", "same words", minutes_ago=10), make_record("new", "same words", minutes_ago=1)
    hits = await KeywordStrategy(ScoringPolicy(recency_weight=0.0)).retrieve(plan("same"), policy(), FakeRepo([new, old]))
    assert ids(hits) == ["old", "new"]
    assert await KeywordStrategy().retrieve(plan("x"), policy(), FakeRepo([])) == []


class _OwnScorer(CompositeScorer):
    """A scorer subclass: the strategy calls its fit and score_many as they are."""


async def test_keyword_ranking_of_many_candidates_leaves_the_loop_free_with_the_same_hits():
    words = ["cat", "dog", "fish", "bird", "tree", "rain", "stone"]
    records = [make_record(f"r{i:05}", " ".join(words[(i * k) % 7] for k in range(1, 1 + i % 5)),
                           minutes_ago=-(i % 13) - 5, importance_score=(i % 4) / 4,
                           memory_type=list(MemoryType)[i % len(MemoryType)]) for i in range(6000)]
    q = plan("cat rain stone", top_k=25, entities=["Dog"], concepts=["tree"])
    weights = ScoringPolicy(recency_weight=0.0)
    reference = KeywordStrategy(weights)
    reference._scorer = _OwnScorer(weights)  # the generic fit + score_many, all in one step
    want = await reference.retrieve(q, policy(), FakeRepo(records))
    async with LoopPasses() as passes:
        got = await KeywordStrategy(weights).retrieve(q, policy(), FakeRepo(records))
    assert passes.count > 2  # the loop ran other tasks while the candidates were scored
    snap = lambda hits: [(h.entry.id, h.score, h.strategy, h.breakdown.entity, h.breakdown.concept,
                          h.breakdown.keyword, h.breakdown.total, h.breakdown.weights)
                         for h in hits]
    assert len(got) == 25 and snap(got) == snap(want)
    # Recency is read from the wall clock at each ranking, a moment apart (it weighs nothing here).
    assert [h.breakdown.recency for h in got] == pytest.approx([h.breakdown.recency for h in want], rel=1e-4)


@pytest.mark.parametrize("top_k", [25, 7000], ids=["cut", "every-record"])
async def test_semantic_ranking_of_many_candidates_leaves_the_loop_free_with_the_same_hits(top_k):
    words = ["cat", "dog", "fish", "bird", "tree", "rain", "stone"]
    records = [make_record(f"r{i:05}", " ".join(words[(i * k) % 7] for k in range(1, 1 + i % 5)),
                           embed=i % 11 != 0) for i in range(6000)]
    q = vec("cat dog rain")
    scored = [(cosine_similarity(q, r.embedding), r.id) for r in records if r.embedding]
    want = sorted(scored, key=lambda pair: -pair[0]) + [(0.0, r.id) for r in records if not r.embedding]

    class Embedder(WordEmbedder):
        async def embed(self, text):
            return q

    async with LoopPasses() as passes:
        got = await SemanticStrategy(Embedder()).retrieve(plan("x", strategy=StrategyType.SEMANTIC, top_k=top_k),
                                                          policy(), FakeRepo(records))
    assert passes.count > 2  # the loop ran other tasks while the candidates were scored
    assert [(h.score, h.entry.id) for h in got] == want[:top_k]
    assert all(h.breakdown.embedding == h.breakdown.total == h.score for h in got)
    assert all(h.strategy == StrategyType.SEMANTIC for h in got)


async def test_hybrid_blend_of_many_candidates_leaves_the_loop_free_with_the_same_hits():
    words = ["cat", "dog", "fish", "bird", "tree", "rain", "stone"]
    records = [make_record(f"r{i:05}", " ".join(words[(i * k) % 7] for k in range(1, 1 + i % 5)),
                           minutes_ago=-(i % 13) - 5, embed=i % 11 != 0) for i in range(6000)]
    q = plan("cat rain stone", strategy=StrategyType.HYBRID, top_k=25, entities=["Dog"])
    weights = ScoringPolicy(recency_weight=0.0)
    scorer = CompositeScorer(weights)  # the generic fit + score_many, all in one step
    scorer.fit(q, records)
    blended = [(0.5 * total + 0.5 * (cosine_similarity(vec("cat rain stone"), r.embedding) if r.embedding else 0.0),
                r.id, kb.keyword) for r, (total, kb) in zip(records, scorer.score_many(q, records))]
    want = sorted(blended, key=lambda row: -row[0])[:25]
    async with LoopPasses() as passes:
        got = await HybridStrategy(WordEmbedder(), weights).retrieve(q, policy(), FakeRepo(records))
    assert passes.count > 2  # the loop ran other tasks while the candidates were blended
    assert [(h.score, h.entry.id, h.breakdown.keyword) for h in got] == want
    assert all(h.breakdown.total == h.score and h.breakdown.weights == {"keyword": 0.5, "semantic": 0.5} for h in got)


async def test_rrf_fusion_of_many_candidates_leaves_the_loop_free_with_the_same_hits():
    words = ["cat", "dog", "fish", "bird", "tree", "rain", "stone"]
    records = [make_record(f"r{i:05}", " ".join(words[(i * k) % 7] for k in range(1, 1 + i % 5)),
                           minutes_ago=-(i % 13) - 5, embed=i % 11 != 0) for i in range(6000)]
    q = plan("cat rain stone", strategy=StrategyType.RRF, top_k=25)
    weights = ScoringPolicy(recency_weight=0.0)
    scorer = CompositeScorer(weights)  # the generic fit + score_many, all in one step
    scorer.fit(q, records)
    pairs = scorer.score_many(q, records)

    def ranks(scores):  # position -> rank, best first, ties by position
        return {i: r for r, (i, _) in enumerate(sorted(scores, key=lambda p: -p[1]), start=1)}

    keyword = ranks([(i, total) for i, (total, kb) in enumerate(pairs) if kb.entity + kb.concept + kb.keyword > 0])
    semantic = ranks([(i, cosine_similarity(vec("cat rain stone"), r.embedding))
                      for i, r in enumerate(records) if r.embedding is not None])
    totals = [sum(1 / (60 + table[i]) for table in (keyword, semantic) if i in table) for i in range(len(records))]
    want = sorted(((totals[i], records[i].id, keyword.get(i, 0), semantic.get(i, 0)) for i in range(len(records))),
                  key=lambda row: -row[0])[:25]
    async with LoopPasses() as passes:
        got = await RRFStrategy(WordEmbedder(), weights).retrieve(q, policy(), FakeRepo(records))
    assert passes.count > 2  # the loop ran other tasks while the candidates were ranked
    assert [(h.score, h.entry.id, h.breakdown.weights["keyword_rank"], h.breakdown.weights["semantic_rank"])
            for h in got] == want


async def test_semantic_on_store_pushes_down_when_it_can(store, repo):
    emb = WordEmbedder()
    hits = await SemanticStrategy(emb).retrieve(plan("cat dog", top_k=3), policy(), repo)
    assert ids(hits)[0] in {"b", "e"} and hits[0].score == pytest.approx(cosine_similarity(vec("cat dog"), hits[0].entry.embedding))
    assert [h.score for h in hits] == sorted((h.score for h in hits), reverse=True)
    assert hits[0].breakdown.embedding == hits[0].breakdown.total == hits[0].score


async def test_semantic_paths():
    recs = [make_record("x", "cat cat"), make_record("y", "dog"), make_record("z", "no vector", embed=False),
            make_record("w", "fish")]
    repo = FakeRepo(recs)  # search_semantic answers None
    hits = await SemanticStrategy(WordEmbedder()).retrieve(plan("cat"), policy(), repo)
    assert repo.calls == ["search_semantic", "find"] and ids(hits) == ["x", "y", "w", "z"]
    assert hits[-1].score == 0.0

    unfitted = FakeRepo(recs)
    hits = await SemanticStrategy(WordEmbedder(fitted=False)).retrieve(plan("cat", top_k=2), policy(), unfitted)
    assert unfitted.calls == ["find"] and ids(hits) == ["x", "y"] and {h.score for h in hits} == {0.0}

    short = FakeRepo(recs, semantic=[recs[0]])
    hits = await SemanticStrategy(WordEmbedder()).retrieve(plan("cat"), policy(), short)
    assert short.calls == ["search_semantic", "find"] and ids(hits).count("x") == 1 and len(hits) == 4

    floor = FakeRepo(recs, semantic=[])
    assert await SemanticStrategy(WordEmbedder()).retrieve(plan("cat", min_score=0.3), policy(), floor) == []
    assert floor.calls == ["search_semantic"]

    full = FakeRepo(recs, semantic=recs[:2])
    await SemanticStrategy(WordEmbedder()).retrieve(plan("cat", top_k=2), policy(), full)
    assert full.calls == ["search_semantic"]


async def test_hybrid_blend_and_union():
    lex = [make_record("a", "cat tree"), make_record("n", "nothing here", embed=False)]
    sem_only = make_record("s", "cat cat")
    repo = FakeRepo(lex, semantic=[lex[0], sem_only])
    p = plan("cat", top_k=10)
    hits = await HybridStrategy(WordEmbedder(), semantic_weight=1.5).retrieve(p, policy(), repo)
    assert repo.calls == ["search_semantic", "find"] and sorted(ids(hits)) == ["a", "n", "s"]
    scorer = CompositeScorer()
    union = lex + [sem_only]
    scorer.fit(p, union)
    for h in hits:
        kw, _ = scorer.score(p, h.entry)
        s = 0.0 if h.entry.embedding is None else cosine_similarity(vec("cat"), h.entry.embedding)
        assert h.score == pytest.approx((1 - 1.5) * kw + 1.5 * s)
        assert h.breakdown.weights == {"keyword": -0.5, "semantic": 1.5}
    assert await HybridStrategy(WordEmbedder()).retrieve(p, policy(), FakeRepo([], semantic=[])) == []


async def test_hybrid_and_rrf_on_store(repo):
    for s in (HybridStrategy(WordEmbedder()), RRFStrategy(WordEmbedder())):
        hits = await s.retrieve(plan("cat dog", top_k=2, fetch_k=4), policy(), repo)
        assert len(hits) == 4 and ids(hits)[0] in {"b", "e"}
        assert [h.score for h in hits] == sorted((h.score for h in hits), reverse=True)


@pytest.mark.parametrize("k,error", [(-1, ValueError), (-5, ValueError), (float("-inf"), ValueError),
                                     (float("nan"), ValueError), ("60", TypeError), (True, TypeError)])
def test_rrf_refuses_k_that_can_divide_by_zero(k, error):
    with pytest.raises(error, match="k must"):
        RRFStrategy(WordEmbedder(), k=k)
    RRFStrategy(WordEmbedder(), k=0)


async def test_rrf_ranks_and_weights():
    assert _rank_map([]) == {} and _rank_map([(0, 0.5), (1, 0.5), (2, 0.9)]) == {2: 1, 0: 2, 1: 3}
    recs = [make_record("a", "cat"), make_record("b", "dog dog"), make_record("c", "dog cat cat"),
            make_record("z", "zzz", embed=False)]
    repo = FakeRepo(recs, semantic=[recs[2], recs[2], recs[0]])
    hits = await RRFStrategy(WordEmbedder(), k=0).retrieve(plan("cat", top_k=10), policy(), repo)
    by = {h.entry.id: h for h in hits}
    assert by["c"].breakdown.weights["semantic_rank"] == 1.0 and by["a"].breakdown.weights["semantic_rank"] == 3.0
    assert by["b"].breakdown.weights == {"rrf_k": 0.0, "keyword_rank": 0.0, "semantic_rank": 0.0}
    assert by["b"].score == 0.0 and ids(hits)[-2:] == ["b", "z"]
    assert by["c"].breakdown.embedding == pytest.approx(cosine_similarity(vec("cat"), vec("dog cat cat")))
    kr = by["c"].breakdown.weights["keyword_rank"]
    assert by["c"].score == pytest.approx(1 / kr + 1 / 1)


async def test_recent_and_summary():
    recs = [make_record(str(i), f"note {i}", minutes_ago=i) for i in range(10)]
    hits = await RecentStrategy().retrieve(plan("", top_k=3), policy(), FakeRepo(recs[::-1]))
    assert ids(hits) == ["0", "1", "2"] and [h.score for h in hits] == [1.0, 0.9, 0.8]
    assert hits[0].breakdown.recency == hits[0].breakdown.total == 1.0
    same = [make_record("p", "x"), make_record("q", "y")]
    assert ids(await RecentStrategy().retrieve(plan(""), policy(), FakeRepo(same))) == ["p", "q"]

    class SummaryRepo(FakeRepo):
        async def find(self, plan, policy):
            self.calls.append(list(policy.allowed_types))
            return [r for r in self.records if policy.is_type_allowed(r.memory_type)]

    summaries = [make_record("s1", "sum one", minutes_ago=5, memory_type=MemoryType.SUMMARY),
                 make_record("s2", "sum two", minutes_ago=1, memory_type=MemoryType.SUMMARY)]
    repo = SummaryRepo(recs + summaries)
    caller = policy(user="u1")
    hits = await SummaryStrategy().retrieve(plan("x", strategy=StrategyType.RECENT), caller, repo)
    assert ids(hits) == ["s2", "s1"] and {h.score for h in hits} == {1.0}
    assert all(h.strategy == StrategyType.RECENT and h.breakdown.recency == 0.0 for h in hits)
    assert repo.calls == [[MemoryType.SUMMARY]] and caller.allowed_types == [] and caller.user == "u1"
    assert await SummaryStrategy().retrieve(plan("x", top_k=0), caller, repo) == []

    fallback = SummaryRepo(recs)
    hits = await SummaryStrategy().retrieve(plan("note", top_k=2, fetch_k=5), caller, fallback)
    assert len(hits) == 5 and fallback.calls == [[MemoryType.SUMMARY], []]


async def test_repository_errors_pass_through():
    class Broken(FakeRepo):
        async def find(self, plan, policy):
            raise RuntimeError("store down")

    for s in (KeywordStrategy(), SemanticStrategy(WordEmbedder()), RecentStrategy(), RRFStrategy(WordEmbedder())):
        with pytest.raises(RuntimeError, match="store down"):
            await s.retrieve(plan("cat"), policy(), Broken([]))


async def test_zoned_and_zone_less_times_order_together():
    import datetime as dt

    naive_old = make_record("old", "cat", minutes_ago=120)
    aware_mid = make_record("mid", "cat")
    aware_mid.created_at = (dt.datetime.now() - dt.timedelta(minutes=60)).astimezone(dt.timezone.utc)
    naive_new = make_record("new", "cat", minutes_ago=1)
    repo = FakeRepo([aware_mid, naive_old, naive_new])
    assert ids(await RecentStrategy().retrieve(plan(""), policy(), repo)) == ["new", "mid", "old"]
    hits = await KeywordStrategy(ScoringPolicy(recency_weight=0.0)).retrieve(plan("cat"), policy(), repo)
    assert ids(hits) == ["old", "mid", "new"]


@pytest.mark.parametrize("found", ["t1", "t2"])
async def test_rrf_matches_semantic_hits_by_tenant_and_id(found):
    # A search over every tenant can hold the same id twice: the semantic rank belongs to the record
    # the store returned, not to another tenant's record with its id.
    recs = [make_record("a", "cat", tenant="t1"), make_record("a", "cat", tenant="t2")]
    repo = FakeRepo(recs, semantic=[r for r in recs if r.tenant == found])
    hits = await RRFStrategy(WordEmbedder(), k=0).retrieve(plan("cat", top_k=10), policy(tenant=None), repo)
    ranks = {h.entry.tenant: h.breakdown.weights["semantic_rank"] for h in hits}
    assert ranks == {"t1": 1.0 if found == "t1" else 0.0, "t2": 1.0 if found == "t2" else 0.0}


@pytest.mark.parametrize("make", [lambda: HybridStrategy(WordEmbedder()), lambda: RRFStrategy(WordEmbedder()),
                                  lambda: SemanticStrategy(WordEmbedder())])
async def test_union_keeps_another_tenants_record_with_the_same_id(make):
    t1, t2 = make_record("a", "cat", tenant="t1"), make_record("a", "cat", tenant="t2")
    hits = await make().retrieve(plan("cat", top_k=10), policy(tenant=None), FakeRepo([t1], semantic=[t2]))
    assert sorted(h.entry.tenant for h in hits) == ["t1", "t2"]
