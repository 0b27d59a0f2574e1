import datetime as dt
import inspect
import os
import re
import threading

import pytest

from maintenance_support import ReadRepo, WriteRepo, make, put_all
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.pipeline.consolidate import ConsolidationConfig, ConsolidationPipeline
from quarlo.memory.types import LifecycleState, MemoryType

W = MemoryType.WORKING
NOW = dt.datetime.now()
CLOCK = [NOW]


@pytest.fixture(autouse=True)
def clock():
    # One reference time per test: record ages stay exact however long the suite has run.
    CLOCK[0] = dt.datetime.now()


def pipeline(backend, config=None, **kw):
    return ConsolidationPipeline(ReadRepo(backend), kw.pop("write", None) or WriteRepo(backend), config, **kw)


class Request:
    def __init__(self, tenant):
        self.tenant = tenant
        self.context = None


def test_config_defaults_and_positional_order():
    c = ConsolidationConfig()
    assert (c.dedup_threshold, c.dedup_metric, c.forget_threshold, c.min_promotion_batch) == (0.9, "jaccard", 0.05, 3)
    assert c.promotion_min_confidence is None and c.promotion_scope == "session" and c.promote_sessionless is False
    assert c.extra_promotable_types == frozenset() and c.promote_aging_after_seconds is None
    c2 = ConsolidationConfig(0.5, "cosine", 0.1, 2)
    assert (c2.dedup_threshold, c2.dedup_metric, c2.forget_threshold, c2.min_promotion_batch) == (0.5, "cosine", 0.1, 2)
    assert ConsolidationConfig(min_promotion_batch=2) == ConsolidationConfig(0.9, "jaccard", 0.05, 2)
    assert list(inspect.signature(ConsolidationPipeline).parameters) == [
        "read_repo", "write_repo", "config", "summarizer", "graph"]
    assert inspect.iscoroutinefunction(ConsolidationPipeline.execute)


@pytest.mark.parametrize("tenant", ["", None])
async def test_missing_tenant_fails_without_store_access(backend, tenant):
    p = pipeline(backend)
    r = await p.execute(Request(tenant))
    assert (r.success, r.error, r.error_code) == (False, "tenant is required", "TENANT_REQUIRED")
    assert p._read_repo.calls == []


async def test_empty_tenant_store_succeeds(backend):
    r = await pipeline(backend).execute(Request("t1"))
    assert r.success and r.data == {"deduplicated": [], "promoted": [], "forgotten": [], "skipped_needs_review": 0}
    assert list(r.data) == ["deduplicated", "promoted", "forgotten", "skipped_needs_review"]


async def test_duplicates_archived_in_favour_of_first_loaded(backend):
    a = make("a", content="The cat sat on the mat", importance_score=0.5, created_at=NOW)
    b = make("b", content="the CAT sat on the mat mat", importance_score=0.5, created_at=NOW)
    c = make("c", content="The cat sat, on the mat!", importance_score=0.5, created_at=NOW)
    other_type = make("d", content="The cat sat on the mat", memory_type=MemoryType.EVENT, importance_score=0.5)
    old = make("e", content="The cat sat on the mat", is_archived=True, importance_score=0.5)
    await put_all(backend, a, b, c, other_type, old)
    r = await pipeline(backend).execute(Request("t1"))
    assert r.success and r.data["deduplicated"] == ["b", "c"]
    for rid in ("b", "c"):
        stored = await backend.get(rid, tenant="t1")
        assert stored.is_archived and stored.lifecycle == LifecycleState.ARCHIVED and stored.archived_at is not None
        assert stored.metadata["consolidation_reason"] == "duplicate" and stored.metadata["superseded_by"] == "a"
        assert stored.version == 1
    for rid in ("a", "d"):
        assert not (await backend.get(rid, tenant="t1")).is_archived
    assert "e" not in r.data["forgotten"]


async def test_large_duplicate_plans_start_no_thread_of_their_own(backend):
    # Thousands of records: the duplicate plan shares its work out on the pooled helper threads
    # (no thread id appears that was not there before), and every copy is found.
    records = [make(f"r{i:04}", tenant=tenant, content=f"shared note number {i % 300} about the project",
                    created_at=NOW, importance_score=0.5) for tenant, n in (("t0", 400), ("t1", 1500)) for i in range(n)]
    await put_all(backend, *records)
    await pipeline(backend).execute(Request("t0"))  # the pools started
    before = set(os.listdir("/proc/self/task"))
    seen, stop = set(), threading.Event()

    def poll():
        while not stop.is_set():
            seen.update(os.listdir("/proc/self/task"))

    poller = threading.Thread(target=poll)
    poller.start()
    try:
        result = await pipeline(backend).execute(Request("t1"))
    finally:
        stop.set()
        poller.join()
    assert result.success and len(result.data["deduplicated"]) == 1200
    assert seen - {str(poller.native_id)} <= before


@pytest.mark.parametrize("second, archived, keeper", [
    ({"importance_score": 0.9}, "a", "b"),
    ({"created_at": NOW + dt.timedelta(seconds=5)}, "a", "b"),
    ({}, "b", "a"),
])
async def test_pick_keeps_stronger_record(backend, second, archived, keeper):
    a = make("a", content="same words here", importance_score=0.5, created_at=NOW)
    fields = {"importance_score": 0.5, "created_at": NOW, **second}
    b = make("b", content="same words here", **fields)
    c = make("c", content="same words here", importance_score=0.1, created_at=NOW)
    await put_all(backend, a, b, c)
    r = await pipeline(backend).execute(Request("t1"))
    assert r.data["deduplicated"][0] == archived
    assert (await backend.get(archived, tenant="t1")).metadata["superseded_by"] == keeper
    # The winner goes on as the anchor for the records after it.
    assert r.data["deduplicated"][1] == "c"
    assert (await backend.get("c", tenant="t1")).metadata["superseded_by"] == keeper


@pytest.mark.parametrize("importance", ["0.9", True])
async def test_importance_of_no_number_fails_the_run_by_name(importance):
    backend = InMemoryBackend()  # kept as given (a SQLite column reads it back as a real)
    await put_all(backend, make("a", content="same words here", importance_score=0.5, created_at=NOW),
                  make("b", content="same words here", importance_score=importance, created_at=NOW))
    r = await pipeline(backend).execute(Request("t1"))
    assert not r.success and r.error.startswith("MemoryRecord importance_score must be a number, not "), r.error


@pytest.mark.parametrize("a, b, expected", [
    ("Hello World", "hello world", 1.0),
    ("one two", "one two two", 1.0),
    ("a b c d e f g h i j", "a b c d e f g h i", 0.9),
    ("...", "!!!", 0.0),
    ("", "x", 0.0),
    ("a b", "b c", 1 / 3),
])
def test_jaccard(a, b, expected):
    assert ConsolidationPipeline._jaccard(a, b) == pytest.approx(expected)


async def test_boundary_threshold(backend):
    ten = " ".join(f"w{i}" for i in range(10))
    nine = " ".join(f"w{i}" for i in range(9))
    eight = " ".join(f"w{i}" for i in range(8)) + " x"
    await put_all(backend, make("a", content=ten, created_at=NOW), make("b", content=nine, created_at=NOW),
                  make("c", content=eight, memory_type=MemoryType.EVENT),
                  make("d", content=ten, memory_type=MemoryType.EVENT))
    r = await pipeline(backend).execute(Request("t1"))
    assert r.data["deduplicated"] == ["b"]  # 9/10 is a duplicate; 8/11 is not


def _all_pairs_plan(records, threshold):
    """Every pair within a type compared in load order, types in order of first appearance."""
    tokens = {r.id: set(re.findall(r"\w+", r.content.lower())) for r in records}
    groups = {}
    for r in records:
        groups.setdefault(r.memory_type, []).append(r)
    gone, out = set(), []
    for group in groups.values():
        _plan_group(group, tokens, threshold, gone, out)
    return out


def _plan_group(records, tokens, threshold, gone, out):
    for i, a in enumerate(records):
        if a.id in gone:
            continue
        for b in records[i + 1:]:
            if b.id in gone:
                continue
            ta, tb = tokens[a.id], tokens[b.id]
            if not ta or not tb or len(ta & tb) / len(ta | tb) < threshold:
                continue
            keep, lose = (a, b) if (a.importance_score, a.created_at) >= (b.importance_score, b.created_at) else (b, a)
            gone.add(lose.id)
            out.append(lose.id)
            if lose is a:
                break


@pytest.mark.parametrize("threshold", [0.95, 0.9, 0.7, 0.5, 0.2, 1.0])
async def test_duplicate_plan_equals_every_pair_compared(threshold):
    # Near-copies over a small vocabulary (Unicode words among them), rare and common words, empty
    # texts and two types: a plan that skips pairs must find exactly what comparing all pairs finds.
    backend = InMemoryBackend()
    vocab = ["alpha", "beta", "gamma", "delta", "Ünïcode", "straße", "naïve", "omega", "x1", "y_2"]
    records = []
    for i in range(240):
        words = [vocab[(i * k + i // 7) % len(vocab)] + ("" if k % 3 else str(i % 5)) for k in range(1, 2 + i % 9)]
        text = " ".join(words) if i % 37 else ""
        records.append(make(f"r{i:03}", content=text, memory_type=(W if i % 4 else MemoryType.FACT),
                            importance_score=(i * 7 % 5) / 5, created_at=NOW - dt.timedelta(seconds=i % 11)))
    await put_all(backend, *records)
    expected = _all_pairs_plan(records, threshold)
    r = await pipeline(backend, ConsolidationConfig(dedup_threshold=threshold, forget_threshold=0.0,
                                                    min_promotion_batch=10**6)).execute(Request("t1"))
    assert r.success and r.data["deduplicated"] == expected
    if threshold == 0.5:
        assert len(expected) > 20


@pytest.mark.parametrize("metric, ea, eb, expected", [
    ("cosine", [1.0, 0.0], [1.0, 0.0], 1.0),
    ("cosine", [1.0, 0.0], [0.0, 1.0], 0.0),
    ("cosine", [1.0, 0.0], [1.0, 0.0, 0.0], 0.0),  # lengths differ: 0.0 even with equal contents
    ("cosine", None, [1.0], 1.0),                   # one without embedding: tokens
    ("cosine", [], [1.0], 1.0),
    ("Cosine", [1.0, 0.0], [0.0, 1.0], 1.0),        # other spelling: tokens
])
def test_similarity_metric(backend, metric, ea, eb, expected):
    p = pipeline(backend, ConsolidationConfig(dedup_metric=metric))
    a = make("a", content="same text", embedding=ea)
    b = make("b", content="same text", embedding=eb)
    assert p._similarity(a, b) == pytest.approx(expected)


def working(id, session="s1", user="u1", minutes_ago=10, **kw):
    kw.setdefault("importance_score", 0.5)
    return make(id, content=kw.pop("content", f"Point {id} matters. Extra detail {id}"), memory_type=W,
                session_id=session, user_id=user, created_at=CLOCK[0] - dt.timedelta(minutes=minutes_ago), **kw)


class Graph:
    def __init__(self):
        self.calls = []

    async def store_record_relationships(self, record, tenant=None):
        self.calls.append((record.id, list(record.derived_from), tenant))


async def test_promotion_writes_summary_and_archives_sources(backend):
    recs = [working("w3", minutes_ago=1, importance_score=0.2), working("w1", minutes_ago=30, importance_score=0.9),
            working("w2", minutes_ago=20, importance_score=0.5)]
    await put_all(backend, *recs, working("x1", session="s2"), working("x2", session="s2"))
    graph = Graph()
    p = pipeline(backend, graph=graph)
    r = await p.execute(Request("t1"))
    assert r.success and r.data["promoted"] == ["w1", "w2", "w3"] and r.data["deduplicated"] == []
    assert r.data["forgotten"] == []
    stored = await backend.query(tenant="t1", types=[MemoryType.SUMMARY])
    assert len(stored) == 1
    s = stored[0]
    assert s.id.startswith("sum_") and len(s.id) == 16 and int(s.id[4:], 16) >= 0 and s.id[4:] == s.id[4:].lower()
    assert s.content == "Point w1 matters. Point w2 matters. Point w3 matters."
    assert s.derived_from == ["w1", "w2", "w3"] and s.session_id == "s1" and s.user_id == "u1"
    assert s.metadata == {"consolidated_from_session": "s1"} and s.source_type == "inferred"
    assert s.importance_score == pytest.approx(0.9) and s.ttl is None and s.version == 1 and s.category == ""
    assert graph.calls == [(s.id, ["w1", "w2", "w3"], "t1")]
    for rid in ("w1", "w2", "w3"):
        got = await backend.get(rid, tenant="t1")
        assert got.is_archived and got.metadata == {"consolidation_reason": "promoted", "superseded_by": s.id}
    for rid in ("x1", "x2"):
        assert not (await backend.get(rid, tenant="t1")).is_archived


async def test_summary_importance_floor_is_summary_profile(backend):
    await put_all(backend, *[working(f"w{i}", importance_score=v, content=f"text {i}")
                             for i, v in enumerate([0.2, 0.3, 0.3])])
    await pipeline(backend).execute(Request("t1"))
    (s,) = await backend.query(tenant="t1", types=[MemoryType.SUMMARY])
    assert s.importance_score == pytest.approx(0.6)


async def test_promotion_eligibility_and_review_count(backend):
    recs = [
        working("r1", needs_review=True), working("r2", needs_review=True, confidence_score=0.1),
        working("n1", session=None), working("n2", session=""),
        working("o1", tenant="t2"),
        make("p1", memory_type=MemoryType.PREFERENCE, session_id="s1", importance_score=0.9),
        working("e1", ttl=1, minutes_ago=5),
        working("lo", confidence_score=0.69), working("ok1", confidence_score=0.7),
        working("ok2", confidence_score=0.8), working("ok3", confidence_score=0.9),
    ]
    await put_all(backend, *recs)
    cfg = ConsolidationConfig(promotion_min_confidence=0.7, promote_sessionless=True,
                              extra_promotable_types=frozenset({MemoryType.PREFERENCE}))
    p = pipeline(backend, cfg)
    r = await p.execute(Request("t1"))
    assert r.data["promoted"] == ["ok1", "ok2", "ok3"] and r.data["skipped_needs_review"] == 2
    assert not (await backend.get("o1", tenant="t2")).is_archived


async def test_small_groups_and_users_split(backend):
    await put_all(backend, working("a1", user="u1"), working("a2", user="u1"), working("b1", user="u2"),
                  working("b2", user="u2"))
    r = await pipeline(backend).execute(Request("t1"))
    assert r.data["promoted"] == []
    r = await pipeline(backend, ConsolidationConfig(min_promotion_batch=2)).execute(Request("t1"))
    assert r.data["promoted"] == ["a1", "a2", "b1", "b2"]
    assert len(await backend.query(tenant="t1", types=[MemoryType.SUMMARY])) == 2


async def test_aging_rule(backend):
    p = pipeline(backend, ConsolidationConfig(promote_aging_after_seconds=3600))
    old = [working("a", minutes_ago=61), working("b", minutes_ago=2)]
    young = [working("c", minutes_ago=59), working("d", minutes_ago=2)]
    assert p._aging_ready(old) is True
    assert p._aging_ready(young) is False
    assert p._aging_ready([working("e", minutes_ago=600)]) is False
    assert pipeline(backend)._aging_ready(old) is False


async def test_category_scope_groups_sessionless_by_category(backend):
    cfg = ConsolidationConfig(promotion_scope="category", promote_sessionless=True)
    await put_all(backend, *[working(f"c{i}", session=None, category="") for i in range(3)],
                  *[working(f"n{i}", session=None, category="x") for i in range(2)])
    r = await pipeline(backend, cfg).execute(Request("t1"))
    assert r.data["promoted"] == ["c0", "c1", "c2"]
    (s,) = await backend.query(tenant="t1", types=[MemoryType.SUMMARY])
    assert s.session_id is None and s.category == "" and s.metadata == {"consolidated_from_category": ""}


@pytest.mark.parametrize("days, archived", [(1, False), (2, True)])
async def test_forget_decay(backend, days, archived):
    # "working" has a half-life of 1 day: 0.2 * e^-1 ≈ 0.0736 stays, 0.2 * e^-2 ≈ 0.0271 goes.
    r = make("w", memory_type=W, importance_score=0.2, created_at=NOW - dt.timedelta(days=days))
    await put_all(backend, r)
    forgotten = await pipeline(backend)._forget([r])
    assert forgotten == (["w"] if archived else [])
    got = await backend.get("w", tenant="t1")
    assert got.is_archived == archived
    if archived:
        assert got.metadata == {"consolidation_reason": "decayed"}


async def test_forget_exemptions_and_edges(backend):
    recs = [make("pref", memory_type=MemoryType.PREFERENCE, importance_score=0.0),
            make("sys", memory_type=MemoryType.SYSTEM, importance_score=0.0),
            make("proc", memory_type=MemoryType.PROCEDURE, importance_score=0.0),
            make("summ", memory_type=MemoryType.SUMMARY, importance_score=0.0),
            make("zero", importance_score=0.0),
            make("future", importance_score=0.05, created_at=NOW + dt.timedelta(days=3)),
            make("aware", importance_score=0.0, created_at=dt.datetime.now(dt.timezone.utc))]
    await put_all(backend, *recs)
    assert await pipeline(backend)._forget(recs) == ["summ", "zero", "aware"]


async def test_forget_reads_the_exempt_types_when_it_runs(backend, monkeypatch):
    # The exemptions are a module global read at each run, so rebinding it takes effect.
    from quarlo.memory.pipeline import consolidate

    recs = [make("pref", memory_type=MemoryType.PREFERENCE, importance_score=0.0),
            make("summ", memory_type=MemoryType.SUMMARY, importance_score=0.0)]
    await put_all(backend, *recs)
    monkeypatch.setattr(consolidate, "_NEVER_FORGET", frozenset({MemoryType.SUMMARY}))
    assert await pipeline(backend)._forget(recs) == ["pref"]


async def test_archive_marks(backend):
    r = make("a", metadata={"superseded_by": "old"})
    await put_all(backend, r)
    p = pipeline(backend)
    await p._archive(r, "decayed", "")
    assert r.metadata == {"superseded_by": "old", "consolidation_reason": "decayed"}
    await p._archive(r, "duplicate", superseded_by="k")
    assert r.metadata["superseded_by"] == "k" and r.metadata["consolidation_reason"] == "duplicate"
    assert r.version == 1 and r.updated_at == r.created_at and r.archived_at is not None


async def test_failure_keeps_earlier_writes(backend):
    await put_all(backend, *[make(f"d{i}", content="the same content", created_at=NOW) for i in range(4)])
    write = WriteRepo(backend, fail_on=2)
    r = await pipeline(backend, write=write).execute(Request("t1"))
    assert (r.success, r.error, r.error_code) == (False, "disk full", "OSError")
    assert r.data is None
    assert [(await backend.get(f"d{i}", tenant="t1")).is_archived for i in range(3)] == [False, True, True]
    assert write.writes == [("update", "d1"), ("update", "d2")]


async def test_duplicate_not_promoted_and_promoted_not_forgotten(backend):
    recs = [working("w1", content="alpha beta", importance_score=0.0),
            working("w2", content="alpha beta", importance_score=0.0),
            working("w3", content="gamma", importance_score=0.0),
            working("w4", content="delta", importance_score=0.0)]
    await put_all(backend, *recs)
    r = await pipeline(backend).execute(Request("t1"))
    assert r.data["deduplicated"] == ["w2"] and r.data["promoted"] == ["w1", "w3", "w4"]
    assert r.data["forgotten"] == []


async def test_tenants_do_not_cross(backend):
    for t in ("t1", "t2"):
        for u in ("u1", "u2"):
            await put_all(backend, *[working(f"{u}-{i}", user=u, tenant=t, content="shared words") for i in range(3)])
    r = await pipeline(backend).execute(Request("t1"))
    assert r.success and r.data["deduplicated"] == ["u1-1", "u1-2", "u2-0", "u2-1", "u2-2"]
    for u in ("u1", "u2"):
        for i in range(3):
            assert not (await backend.get(f"{u}-{i}", tenant="t2")).is_archived
    assert await backend.query(tenant="t2", types=[MemoryType.SUMMARY]) == []


def test_name():
    assert pipeline(None).name == "consolidate"
