"""The hybrid, rank-fusion and keyword strategies served by the SQLite store itself give exactly the hits of the
generic path (the same strategy as a Python subclass, which the store never serves): over several tenants, users,
archived, expired and zone-aware records, records without or with other-width vectors, ties of
score and time, and after writes through the store and through another connection."""
import asyncio
import datetime as dt
import random
import shutil
import sqlite3

import pytest

from quarlo.errors.memory import MemoryEmbeddingDimensionError
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.plan import MemoryPlan, StrategyType, TemporalConstraint
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.record import MemoryRecord
from quarlo.memory.repositories import MemoryReadRepository
from quarlo.memory.scoring import ScoringPolicy
from quarlo.memory.strategy import HybridStrategy, KeywordStrategy, RRFStrategy
from quarlo.memory.types import MemoryType

from .conftest import WORDS, WordEmbedder, vec

NOW = dt.datetime.now().replace(microsecond=0)
# Record times whose recency signal cannot move between the two paths' clock readings: in the future
# (1.0, with a zone or without), datetime.min (0.5) or so old that the decay is 0.0.
LATER = NOW + dt.timedelta(days=2)
ANCIENT = dt.datetime(3, 1, 1)
ZONE = dt.timezone(dt.timedelta(hours=5))
EXTRA = ("stone", "wind")


class GenericHybrid(HybridStrategy):
    """A subclass: the store never serves it, so it always takes the generic path."""


class GenericRRF(RRFStrategy):
    """Likewise for rank fusion."""


class GenericKeyword(KeywordStrategy):
    """Likewise for the keyword ranking."""


PAIRS = {HybridStrategy: GenericHybrid, RRFStrategy: GenericRRF, KeywordStrategy: GenericKeyword}


def corpus(n=360, seed=7):
    rng = random.Random(seed)
    types = list(MemoryType)
    records = []
    for i in range(n):
        tenant = ("t1", "t2", "t3")[i % 3]
        content = " ".join(rng.choice(WORDS + EXTRA) for _ in range(rng.randrange(0, 5)))
        # Few distinct times, contents and vectors: many exact ties of score and of time.
        ancient = i % 5 == 1
        created = (ANCIENT if ancient else LATER) + dt.timedelta(minutes=rng.choice([0, 5, 5, 90]))
        if ancient and types[i % len(types)] == MemoryType.SYSTEM:
            created = dt.datetime.min  # its decay would not vanish: the scorer's "no time" instead
        elif i % 7 == 0:
            created = created.replace(tzinfo=ZONE)
        elif i % 10 == 3:
            created = created.replace(microsecond=250000)
        embedding = None if i % 5 == 0 else ([1.0, 2.0] if i % 11 == 0 else vec(content))
        records.append(MemoryRecord(
            id=f"r{i // 3:03}", content=content, memory_type=types[i % len(types)], tenant=tenant,
            user_id=rng.choice(["u1", "u2", ""]), created_at=created, updated_at=created, version=1, metadata={},
            embedding=embedding, importance_score=rng.choice([0.5, 0.9] if ancient else [0.0, 0.0, 0.5, 0.9]),
            ttl=60 if ancient and i % 4 == 0 else (10**6 if i % 17 == 0 else None),
            is_archived=i % 9 == 0, tags=["x"] if i % 4 == 0 else []))
    return records


async def fill(path, records):
    store = SQLiteBackend(path)
    for r in records:
        await store.put(r)
    store.close()


@pytest.fixture(scope="module")
def stored(tmp_path_factory):
    path = tmp_path_factory.mktemp("ranking") / "memory.db"
    asyncio.run(fill(str(path), corpus()))
    return path


@pytest.fixture
def store(stored, tmp_path):
    path = tmp_path / "memory.db"
    shutil.copy(stored, path)
    backend = SQLiteBackend(str(path))
    yield backend
    backend.close()


def snapshot(hits):
    return [(h.entry.to_dict(), h.score, h.strategy, h.metadata, h.breakdown.entity, h.breakdown.concept,
             h.breakdown.keyword, h.breakdown.recency, h.breakdown.embedding, h.breakdown.llm, h.breakdown.total,
             h.breakdown.weights) for h in hits]


async def both(store, plan, access, served_by_store=True, cls=HybridStrategy, **strategy_kw):
    repo = MemoryReadRepository(store)
    args = () if cls is KeywordStrategy else (WordEmbedder(),)
    generic = await PAIRS[cls](*args, **strategy_kw).retrieve(plan, access, repo)
    before = store._blends_served
    served = await cls(*args, **strategy_kw).retrieve(plan, access, repo)
    assert store._blends_served == before + (1 if served_by_store else 0)
    return snapshot(served), snapshot(generic)


def hybrid(query="cat dog", **kw):
    return MemoryPlan(strategy=StrategyType.HYBRID, query=query, **kw)


CASES = [
    (dict(), dict(tenant="t1"), dict()),
    (dict(top_k=200), dict(tenant="t2"), dict()),
    (dict(top_k=1), dict(tenant="t3"), dict()),
    (dict(top_k=0), dict(tenant="t1"), dict()),
    (dict(query="", top_k=50), dict(tenant="t1"), dict()),
    (dict(query="unheard words", top_k=50), dict(tenant="t1"), dict()),
    (dict(query="stone wind", top_k=50), dict(tenant="t2"), dict()),
    (dict(query="Cat, FISH! tree", top_k=30), dict(tenant="t1", user="u1"), dict()),
    (dict(top_k=30), dict(tenant="t2", user=""), dict()),
    (dict(top_k=30), dict(tenant="t3", user="nobody"), dict()),
    (dict(top_k=300), dict(tenant=None), dict()),
    (dict(top_k=40, entities=["Cat", "tree"], concepts=["rain"]), dict(tenant="t1"), dict()),
    (dict(top_k=40, types=[MemoryType.FACT, MemoryType.EVENT, MemoryType.WORKING]), dict(tenant="t1"), dict()),
    (dict(top_k=40, temporal=TemporalConstraint(within_days=1)), dict(tenant="t2"), dict()),
    (dict(top_k=40, temporal=TemporalConstraint(after=(LATER + dt.timedelta(minutes=3)).isoformat())),
     dict(tenant="t3"), dict()),
    (dict(top_k=40, temporal=TemporalConstraint(before=(LATER + dt.timedelta(minutes=5)).isoformat())),
     dict(tenant="t2"), dict()),
    (dict(top_k=40, fetch_k=60, min_score=0.2), dict(tenant="t1"), dict()),
    (dict(top_k=40, metadata={"scoring_policy": {"keyword_weight": 0.9, "importance_weight": 0.0}}),
     dict(tenant="t1"), dict()),
    (dict(top_k=60), dict(tenant="t1"), dict(semantic_weight=0.0)),
    (dict(top_k=60), dict(tenant="t2"), dict(semantic_weight=1.0)),
    (dict(top_k=60), dict(tenant="t3"), dict(semantic_weight=-0.25)),
    (dict(top_k=60), dict(tenant="t1"), dict(policy=ScoringPolicy(recency_weight=0.7, importance_weight=0.5))),
    (dict(top_k=60, filters={"tenant": "t2"}), dict(tenant=None, user="u2"), dict()),
]


@pytest.mark.parametrize("plan_kw, policy_kw, strategy_kw", CASES)
async def test_store_served_hits_equal_generic_hits(store, plan_kw, policy_kw, strategy_kw):
    served, generic = await both(store, hybrid(**plan_kw), MemoryPolicy(**policy_kw), **strategy_kw)
    assert served == generic


RRF_CASES = [
    (dict(), dict(tenant="t1"), dict()),
    (dict(top_k=200), dict(tenant="t2"), dict(k=0)),
    (dict(top_k=3, fetch_k=5), dict(tenant="t3"), dict(k=2.5)),
    (dict(query="", top_k=50), dict(tenant="t1"), dict()),
    (dict(query="unheard words", top_k=50), dict(tenant="t1"), dict()),
    (dict(query="Cat, FISH! tree", top_k=30), dict(tenant="t1", user="u1"), dict()),
    (dict(query="", top_k=300), dict(tenant=None), dict()),
    (dict(top_k=40, entities=["Cat", "tree"], concepts=["rain"]), dict(tenant="t1"), dict()),
    (dict(top_k=40, types=[MemoryType.FACT, MemoryType.EVENT, MemoryType.WORKING]), dict(tenant="t1"), dict()),
    (dict(top_k=300, types=[MemoryType.FACT, MemoryType.EVENT]), dict(tenant=None), dict()),
    (dict(top_k=40, temporal=TemporalConstraint(within_days=1)), dict(tenant="t2"), dict(k=10)),
    (dict(top_k=40, fetch_k=60, min_score=0.2), dict(tenant="t1"), dict()),
    (dict(top_k=40, min_score=0.99), dict(tenant="t2"), dict()),
    (dict(top_k=60), dict(tenant="t1"), dict(policy=ScoringPolicy(recency_weight=0.7, importance_weight=0.5))),
]


KEYWORD_CASES = [
    (dict(), dict(tenant="t1"), dict()),
    (dict(top_k=200), dict(tenant="t2"), dict()),
    (dict(query="", top_k=50), dict(tenant="t1"), dict()),
    (dict(query="Cat, FISH! tree", top_k=30), dict(tenant="t1", user="u1"), dict()),
    (dict(top_k=300), dict(tenant=None), dict()),
    (dict(top_k=40, entities=["Cat", "tree"], concepts=["rain"]), dict(tenant="t1"), dict()),
    (dict(top_k=40, types=[MemoryType.FACT, MemoryType.EVENT]), dict(tenant="t3"), dict()),
    (dict(top_k=40, temporal=TemporalConstraint(within_days=1)), dict(tenant="t2"), dict()),
    (dict(top_k=40, metadata={"scoring_policy": {"keyword_weight": 0.9}}), dict(tenant="t1"), dict()),
    (dict(top_k=60), dict(tenant="t1"), dict(policy=ScoringPolicy(recency_weight=0.7, importance_weight=0.5))),
]


@pytest.mark.parametrize("plan_kw, policy_kw, strategy_kw", KEYWORD_CASES)
async def test_store_served_keyword_ranking_equals_generic_ranking(store, plan_kw, policy_kw, strategy_kw):
    plan = MemoryPlan(strategy=StrategyType.KEYWORD, query=plan_kw.pop("query", "cat dog"), **plan_kw)
    served, generic = await both(store, plan, MemoryPolicy(**policy_kw), cls=KeywordStrategy, **strategy_kw)
    assert served == generic


@pytest.fixture(scope="module")
def stored_large(tmp_path_factory):
    path = tmp_path_factory.mktemp("ranking-large") / "memory.db"
    asyncio.run(fill(str(path), corpus(n=7500, seed=11)))
    return path


@pytest.mark.parametrize("plan_kw, policy_kw", [
    (dict(top_k=400), dict(tenant="t1")),
    (dict(query="", top_k=3000), dict(tenant="t2")),
    (dict(top_k=50, metadata={"scoring_policy": {"keyword_weight": 0.9}}), dict(tenant=None)),
])
async def test_keyword_ranking_of_a_long_candidate_list(stored_large, tmp_path, plan_kw, policy_kw):
    """Past two thousand candidates the generic path sorts on a worker thread and lets the candidates' rows go
    on one: the hits, their order among the many ties, and every later hydration stay those the store serves."""
    path = tmp_path / "memory.db"
    shutil.copy(stored_large, path)
    store = SQLiteBackend(str(path))
    try:
        plan = MemoryPlan(strategy=StrategyType.KEYWORD, query=plan_kw.pop("query", "cat dog"), **plan_kw)
        served, generic = await both(store, plan, MemoryPolicy(**policy_kw), cls=KeywordStrategy)
        assert len(generic) >= 50 and served == generic
    finally:
        store.close()


@pytest.mark.parametrize("plan_kw, policy_kw, strategy_kw", RRF_CASES)
async def test_store_served_fusion_equals_generic_fusion(store, plan_kw, policy_kw, strategy_kw):
    served, generic = await both(store, hybrid(**plan_kw), MemoryPolicy(**policy_kw), cls=RRFStrategy, **strategy_kw)
    assert served == generic


@pytest.mark.parametrize("plan_kw, policy_kw", [
    (dict(top_k=60, filters={"tenant": "t2"}), dict(user="u2")),
    (dict(top_k=300), dict()),
])
async def test_fusion_over_every_tenant_with_a_search_takes_the_generic_path(store, plan_kw, policy_kw):
    # The generic path matches the search's answer to its candidates by id alone.
    served, generic = await both(store, hybrid(**plan_kw), MemoryPolicy(**policy_kw), served_by_store=False,
                                 cls=RRFStrategy)
    assert served == generic


async def test_results_hold_ties_zoned_times_and_stay_in_scope(store):
    served, generic = await both(store, hybrid("cat", top_k=120), MemoryPolicy.for_tenant("t1", user="u1"))
    assert served == generic and served
    assert {d["tenant"] for d, *_ in served} == {"t1"} and {d["user_id"] for d, *_ in served} == {"u1"}
    totals = [s[1] for s in served]
    assert len(set(totals)) < len(totals)  # equal scores ordered as the generic path orders them
    assert any("+05:00" in d["created_at"] for d, *_ in served)
    assert not any(d["ttl"] == 60 for d, *_ in served)  # expired records stay out
    assert {d["created_at"][:4] for d, *_ in served} >= {"0003", LATER.isoformat()[:4]}


async def test_recency_decay_matches_the_scorer(store):
    # Ordinary ages: the two paths read the clock apart, so their decays agree to that difference.
    repo = MemoryReadRepository(store)
    for i, days in enumerate((0.5, 3, 40, 400)):
        when = NOW - dt.timedelta(days=days)
        await store.put(MemoryRecord(id=f"age{i}", content="cat", memory_type=list(MemoryType)[i], tenant="t9",
                                     created_at=when, updated_at=when, version=1, metadata={}, embedding=None))
    plan, policy = hybrid("cat", top_k=10), MemoryPolicy(tenant="t9")
    generic = {h.entry.id: h.breakdown.recency for h in await GenericHybrid(WordEmbedder()).retrieve(plan, policy, repo)}
    served = {h.entry.id: h.breakdown.recency for h in await HybridStrategy(WordEmbedder()).retrieve(plan, policy, repo)}
    assert served.keys() == generic.keys() and len(served) == 4
    assert all(0.0 < served[k] < 1.0 and served[k] == pytest.approx(generic[k], rel=1e-6) for k in served)


async def test_generic_strategy_leaves_the_store_caches_alone(store):
    repo = MemoryReadRepository(store)
    await GenericHybrid(WordEmbedder()).retrieve(hybrid(), MemoryPolicy.for_tenant("t1"), repo)
    assert not store._lexicon_built and store._blends_served == 0


async def test_writes_through_the_store_keep_the_served_hits_exact(store):
    policy = MemoryPolicy.for_tenant("t1")
    plan = hybrid("cat fish", top_k=80)
    await both(store, plan, policy)  # caches built
    new = MemoryRecord(id="fresh", content="cat fish cat", memory_type=MemoryType.FACT, tenant="t1", user_id="u1",
                       created_at=LATER, updated_at=LATER, version=1, metadata={}, embedding=vec("cat fish"),
                       importance_score=0.9)
    await store.put(new)
    await store.put(MemoryRecord(id="r000", content="rain rain", memory_type=MemoryType.EVENT, tenant="t1",
                                 user_id="u2", created_at=LATER, updated_at=LATER, version=2, metadata={}, embedding=None))
    assert await store.delete("r001", tenant="t1")
    served, generic = await both(store, plan, policy)
    assert served == generic
    ids = [d["id"] for d, *_ in served]
    assert ids[0] == "fresh" and "r001" not in ids
    await store.clear(tenant="t1")
    served, generic = await both(store, plan, policy)
    assert served == generic == []
    served, generic = await both(store, plan, MemoryPolicy.for_tenant("t2"))
    assert served == generic and served


async def test_writes_by_another_connection_are_seen(store):
    policy = MemoryPolicy.for_tenant("t2")
    plan = hybrid("bird rain", top_k=200)
    before, _ = await both(store, plan, policy)
    with sqlite3.connect(store._path) as other:
        other.execute("UPDATE memory_records SET content = 'bird rain bird', embedding_json = '[0, 0, 0, 1, 0, 1]' "
                      "WHERE tenant = 't2' AND id = 'r050'")
        gone = next(d["id"] for d, *_ in before if d["id"] != "r050")
        other.execute("DELETE FROM memory_records WHERE tenant = 't2' AND id = ?", (gone,))
    served, generic = await both(store, plan, policy)
    assert served == generic
    contents = {d["id"]: d["content"] for d, *_ in served}
    assert contents["r050"] == "bird rain bird" and gone not in contents
    assert len(served) == len(before) - 1


@pytest.mark.parametrize("stamp", ["2024-01-01T00:00:00Z", "2024-01-01 00:00:00.25", "2024-01-01T00:00",
                                   "2024-01-01T00:00:00-00:00", "2024-01-01T09:00:00+05:30:15", "2024-01-01"])
@pytest.mark.parametrize("cls", [HybridStrategy, KeywordStrategy])
async def test_every_spelling_the_time_reader_reads_is_served_as_the_generic_path_ranks_it(store, stamp, cls):
    with sqlite3.connect(store._path) as other:
        other.execute("UPDATE memory_records SET created_at = ? WHERE tenant = 't1' AND id = 'r003'", (stamp,))
    served, generic = await both(store, hybrid(top_k=30), MemoryPolicy.for_tenant("t1"), cls=cls)
    assert served == generic


@pytest.mark.parametrize("sql", [
    "UPDATE memory_records SET created_at = '2024-01-01T00:00:00+05:30:15.5' WHERE tenant = 't1' AND id = 'r003'",
    "UPDATE memory_records SET created_at = '20240101T000000' WHERE tenant = 't1' AND id = 'r003'",
    "UPDATE memory_records SET importance_score = 'high' WHERE tenant = 't1' AND id = 'r003'",
    "UPDATE memory_records SET content = CAST(x'6361749f' AS TEXT) WHERE tenant = 't1' AND id = 'r003'",
    "UPDATE memory_records SET metadata_json = '{oops' WHERE tenant = 't1' AND id = 'r003'",
    "UPDATE memory_records SET tags_json = 'NaN' WHERE tenant = 't1' AND id = 'r003'",
    "UPDATE memory_records SET accessed_at = 'yesterday' WHERE tenant = 't1' AND id = 'r003'",
    "UPDATE memory_records SET lifecycle = 'zombie' WHERE tenant = 't1' AND id = 'r003'",
])
async def test_forms_the_store_does_not_reproduce_take_the_generic_path(store, sql):
    with sqlite3.connect(store._path) as other:
        other.execute(sql)
    plan, policy = hybrid(top_k=30), MemoryPolicy.for_tenant("t1")
    repo = MemoryReadRepository(store)
    outcomes = []
    for cls in (GenericHybrid, HybridStrategy):
        try:
            outcomes.append(snapshot(await cls(WordEmbedder()).retrieve(plan, policy, repo)))
        except Exception as exc:  # noqa: BLE001 - both paths must fail alike
            outcomes.append((type(exc), str(exc)))
    assert outcomes[0] == outcomes[1] and store._blends_served == 0
    # Other tenants are still served.
    served, generic = await both(store, plan, MemoryPolicy.for_tenant("t2"))
    assert served == generic


async def test_width_mismatch_is_reported_as_the_search_reports_it(tmp_path):
    store = SQLiteBackend(str(tmp_path / "m.db"))
    await store.put(MemoryRecord(id="a", content="cat", memory_type=MemoryType.FACT, tenant="t", created_at=NOW,
                                 updated_at=NOW, version=1, metadata={}, embedding=[1.0, 0.0]))
    repo = MemoryReadRepository(store)
    errors = []
    for cls in (GenericHybrid, HybridStrategy):
        with pytest.raises(MemoryEmbeddingDimensionError) as info:
            await cls(WordEmbedder()).retrieve(hybrid(), MemoryPolicy.for_tenant("t"), repo)
        errors.append(str(info.value))
    assert errors[0] == errors[1]
    store.close()


async def test_large_tenant_with_screened_cosines(tmp_path):
    # Enough records for the store to screen cosines approximately before scoring the best exactly.
    rng = random.Random(3)
    path = tmp_path / "big.db"
    SQLiteBackend(str(path)).close()
    rows = []
    for i in range(3000):
        content = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 4)))
        created = (LATER + dt.timedelta(minutes=rng.randrange(4))).isoformat()
        emb = "[" + ", ".join(repr(x) for x in vec(content)) + "]"
        rows.append((f"b{i:05}", content, "fact", "t", created, created, emb))
    with sqlite3.connect(path) as conn:
        conn.executemany("INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, "
                         "embedding_json) VALUES (?, ?, ?, ?, ?, ?, ?)", rows)
    store = SQLiteBackend(str(path))
    for query, k, w in (("cat dog", 10, 0.5), ("fish", 25, 0.9), ("rain tree bird", 5, 0.2)):
        served, generic = await both(store, hybrid(query, top_k=k), MemoryPolicy.for_tenant("t"), semantic_weight=w)
        assert served == generic and len(served) == k
    for query, k, fetch, floor in (("cat dog", 10, None, None), ("fish", 5, 40, 0.3), ("bird", 20, None, 0.9)):
        plan = hybrid(query, top_k=k, fetch_k=fetch, min_score=floor)
        served, generic = await both(store, plan, MemoryPolicy.for_tenant("t"), cls=RRFStrategy)
        assert served == generic and served
    store.close()


async def test_tenant_large_enough_to_score_in_parts(tmp_path):
    # Enough records that the keyword pass shares its records out in parts (each counting the query
    # words it sees): the parts' counts, the words no record holds and the records without a vector
    # still give the generic path's hits exactly.
    rng = random.Random(5)
    path = tmp_path / "parts.db"
    SQLiteBackend(str(path)).close()
    rows = []
    for i in range(20000):
        content = " ".join(rng.choice(WORDS + EXTRA) for _ in range(rng.randrange(0, 5)))
        created = (LATER + dt.timedelta(minutes=rng.randrange(6))).isoformat()
        emb = None if i % 13 == 0 else "[" + ", ".join(repr(x) for x in vec(content)) + "]"
        rows.append((f"p{i:05}", content, "fact", "t", created, created, emb, rng.choice([0.0, 0.5])))
    with sqlite3.connect(path) as conn:
        conn.executemany("INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, "
                         "embedding_json, importance_score) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows)
    store = SQLiteBackend(str(path))
    for query, k in (("cat dog", 10), ("stone unheard", 15), ("rain tree bird fish", 5)):
        served, generic = await both(store, hybrid(query, top_k=k), MemoryPolicy.for_tenant("t"))
        assert served == generic and len(served) == k
    store.close()


@pytest.mark.parametrize("plan_kw", [dict(top_k=10**30), dict(top_k=-3), dict(query=None)])
async def test_inputs_the_store_does_not_take_leave_the_generic_answer(store, plan_kw):
    outcomes = []
    repo = MemoryReadRepository(store)
    for cls in (GenericHybrid, HybridStrategy):
        try:
            outcomes.append(snapshot(await cls(WordEmbedder()).retrieve(hybrid(**plan_kw), MemoryPolicy(tenant="t1"),
                                                                         repo)))
        except Exception as exc:  # noqa: BLE001 - both paths must fail alike
            outcomes.append((type(exc), str(exc)))
    assert outcomes[0] == outcomes[1] and store._blends_served == 0


def emb_text(v):
    return "[" + ", ".join(repr(x) for x in v) + "]"


async def test_other_connections_writes_leave_the_warm_caches_equal_to_fresh_ones(tmp_path):
    # Deletes move other vectors within the cache, width changes and removed vectors move keys out of
    # their rows, inserts add keys: the warm store re-reads only the changed rows, and every hit and
    # score equals what a store opened fresh on the same file (and the generic path) answers.
    rng = random.Random(11)
    path = tmp_path / "warm.db"
    SQLiteBackend(str(path)).close()

    def row(i, dim=6):
        content = " ".join(rng.choice(WORDS + EXTRA) for _ in range(rng.randrange(1, 4)))
        created = (LATER + dt.timedelta(minutes=rng.randrange(3))).isoformat()
        return (f"w{i:04}", content, "fact", "t", created, created, emb_text([rng.uniform(-1, 1) for _ in range(dim)]))

    insert = ("INSERT OR REPLACE INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, "
              "embedding_json) VALUES (?, ?, ?, ?, ?, ?, ?)")
    with sqlite3.connect(path) as conn:
        conn.executemany(insert, [row(i) for i in range(800)])
    store = SQLiteBackend(str(path))
    policy = MemoryPolicy.for_tenant("t")
    plans = [hybrid("cat dog", top_k=20), hybrid("fish rain stone", top_k=300), hybrid("bird", top_k=60)]
    keyword = MemoryPlan(strategy=StrategyType.KEYWORD, query="tree wind", top_k=40)

    async def answers(backend):
        out = []
        repo = MemoryReadRepository(backend)
        for plan in plans:
            out.append(snapshot(await HybridStrategy(WordEmbedder()).retrieve(plan, policy, repo)))
        out.append(snapshot(await KeywordStrategy().retrieve(keyword, policy, repo)))
        return out

    await answers(store)  # both caches built
    served = store._blends_served
    for round_ in range(3):
        with sqlite3.connect(path) as other:
            other.executemany("DELETE FROM memory_records WHERE tenant = 't' AND id = ?",
                              [(f"w{i:04}",) for i in rng.sample(range(800), 25)])
            other.executemany(insert, [row(i) for i in rng.sample(range(800), 20)])  # new vectors and texts
            other.executemany(insert, [row(i, dim=2) for i in rng.sample(range(800), 4)])  # another width
            other.executemany(insert, [row(1000 + 100 * round_ + i) for i in range(30)])  # new records
            other.executemany("UPDATE memory_records SET embedding_json = NULL WHERE tenant = 't' AND id = ?",
                              [(f"w{i:04}",) for i in rng.sample(range(800), 4)])
        if round_ == 1:
            await store.put(MemoryRecord(id="own", content="cat dog fish", memory_type=MemoryType.FACT, tenant="t",
                                         created_at=LATER, updated_at=LATER, version=1, metadata={},
                                         embedding=[0.5, 0.5, 0.1, 0.0, 0.0, 0.0]))
            await store.delete("w0002", tenant="t")
        warm = await answers(store)
        fresh_store = SQLiteBackend(str(path))
        try:
            fresh = await answers(fresh_store)
        finally:
            fresh_store.close()
        assert warm == fresh
        assert all(warm[:3]) and len(warm[1]) == 300
        for plan in plans:
            got, generic = await both(store, plan, policy)
            assert got == generic
    assert store._blends_served > served
    store.close()


async def test_tenant_large_enough_to_filter_in_parts_keeps_each_querys_own_candidates(tmp_path):
    # A tenant large enough that the record filter runs in parts, each into a list kept between
    # queries: a narrower filter after a wider one (and the wider one again) must see only its own
    # candidates, as the generic path does.
    rng = random.Random(9)
    path = tmp_path / "filter.db"
    SQLiteBackend(str(path)).close()
    kinds = ("fact", "event", "preference")
    rows = []
    for i in range(70000):
        content = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 3)))
        created = (LATER + dt.timedelta(minutes=rng.randrange(3))).isoformat()
        rows.append((f"f{i:05}", content, kinds[i % 3] if i % 50 else "event", "t", created, created,
                     emb_text(vec(content))))
    with sqlite3.connect(path) as conn:
        conn.executemany("INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, "
                         "embedding_json) VALUES (?, ?, ?, ?, ?, ?, ?)", rows)
    store = SQLiteBackend(str(path))
    access = MemoryPolicy.for_tenant("t")
    kinds_seen = []
    for types, query in ((None, "cat dog"), ([MemoryType.EVENT], "cat dog"), (None, "fish")):
        served, generic = await both(store, hybrid(query, top_k=30, types=types), access)
        assert served == generic and len(served) == 30
        kinds_seen.append({hit[0]["memory_type"] for hit in served})
    assert kinds_seen[1] == {"event"} and kinds_seen[0] - {"event"} and kinds_seen[2] - {"event"}
    store.close()


@pytest.mark.parametrize("sql", [
    # new text, owner and vector
    "UPDATE memory_records SET content = 'bird rain', user_id = 'u1', embedding_json = '[0, 0, 0, 1.5, 0, 0.25]' "
    "WHERE tenant = 't1' AND id IN ('r004', 'r010')",
    "UPDATE memory_records SET embedding_json = NULL WHERE tenant = 't1' AND id = 'r004'",
    "UPDATE memory_records SET embedding_json = '[1, 0]', user_id = 'u1' WHERE tenant = 't1' AND id = 'r010'",
    "DELETE FROM memory_records WHERE tenant = 't1' AND id = 'r004'",
    "INSERT INTO memory_records (id, content, memory_type, tenant, user_id, created_at, updated_at, metadata_json, "
    "embedding_json) SELECT 'new', 'bird rain rain', memory_type, tenant, 'u1', created_at, updated_at, "
    "metadata_json, '[0, 0, 0, 1, 0, 2]' FROM memory_records WHERE tenant = 't1' AND id = 'r010'",
])
async def test_first_ranking_after_another_connections_write_repairs_both_caches(store, sql):
    # The store's own ranking runs first after the write, so that it repairs both caches itself.
    plan, policy = hybrid("bird rain", top_k=100), MemoryPolicy(tenant="t1", user="u1")
    repo = MemoryReadRepository(store)
    await HybridStrategy(WordEmbedder()).retrieve(plan, policy, repo)
    with sqlite3.connect(store._path) as other:
        other.execute(sql)
    before = store._blends_served
    served = snapshot(await HybridStrategy(WordEmbedder()).retrieve(plan, policy, repo))
    assert store._blends_served == before + 1
    generic = snapshot(await GenericHybrid(WordEmbedder()).retrieve(plan, policy, repo))
    # The repaired vector cache answers the owner's vector search as a cache built afresh does.
    query = (vec("bird rain"), "t1", 50, None, "u1")
    nearest = [(r.id, r.content, r.embedding) for r in await store.search(*query)]
    reopened = SQLiteBackend(store._path)
    try:
        cold = snapshot(await HybridStrategy(WordEmbedder()).retrieve(plan, policy, MemoryReadRepository(reopened)))
        cold_nearest = [(r.id, r.content, r.embedding) for r in await reopened.search(*query)]
    finally:
        reopened.close()
    assert served == generic == cold and served
    assert nearest == cold_nearest and nearest


async def test_queries_in_turn_on_one_store_each_weigh_only_their_own_words(store):
    # The store keeps its keyword working state between rankings: no word of one query may count in
    # the next.
    policy = MemoryPolicy.for_tenant("t1")
    for query in ("cat dog", "bird rain", "stone wind fish", "dog", "", "tree cat"):
        served, generic = await both(store, hybrid(query, top_k=60), policy)
        assert served == generic, query


@pytest.mark.parametrize("vector", [
    [0.5, -2.0, 0.25, 1.0, 0.0, 3.0],  # every value a float32
    [0.1, -2.0, 1e-300, 1.0, -0.0, 1 / 3],  # values a float32 cannot hold
])
async def test_hits_and_nearest_records_carry_their_vectors_to_the_bit(tmp_path, vector):
    store = SQLiteBackend(str(tmp_path / "vectors.db"))
    for rid, content, emb in (("a", "cat dog", vector), ("b", "fish", [0.0, 0.0, 1.0, 0.0, 0.0, 0.0])):
        await store.put(MemoryRecord(id=rid, content=content, tenant="t1", created_at=LATER, updated_at=LATER,
                                     version=1, metadata={}, embedding=emb, memory_type=MemoryType.FACT))
    repo, policy = MemoryReadRepository(store), MemoryPolicy.for_tenant("t1")
    got = []
    for _ in range(2):  # the first ranking builds the vector cache, the second reads from it
        before = store._blends_served
        hits = await HybridStrategy(WordEmbedder()).retrieve(hybrid(), policy, repo)
        assert store._blends_served == before + 1
        got.append(next(h.entry for h in hits if h.entry.id == "a"))
    got += [r for r in await store.search(vector, tenant="t1") if r.id == "a"]
    got.append(await store.get("a", tenant="t1"))
    for record in got:
        values = record.embedding
        assert type(values) is list and [x.hex() for x in values] == [x.hex() for x in vector]
        # Read once, the list is the record's own: the same object again, its changes kept.
        assert record.embedding is values
        values.append(7.0)
        assert record.to_dict()["embedding"][-1] == 7.0
    assert got[1] == got[0]
    store.close()
