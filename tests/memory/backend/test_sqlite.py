"""SQLiteBackend on real database files: schema, reads and writes, scans, maintenance, the vector
cache and vector search, feedback and scoring policies."""
import asyncio
import contextlib
import copy
import gc
import json
import datetime as dt
import logging
import pickle
import re
import weakref
import sqlite3
from unittest import mock

import pytest

from loop_steps import LoopPasses
from quarlo.errors.memory import MemoryEmbeddingDimensionError, MemoryOperationError
from quarlo.memory.backend import MemoryBackend
from quarlo.memory.backend.sqlite import _LEXICAL_SCAN_COLUMNS, _REPAIR_BATCH, SQLiteBackend, _normalize_temporal_bound
from quarlo.memory.feedback import Feedback, FeedbackType
from quarlo.memory.types import LifecycleState, MemoryType

from .conftest import make_record

NOW = dt.datetime.now()
OLD = NOW - dt.timedelta(hours=1)


@pytest.fixture
def path(tmp_path):
    return str(tmp_path / "memory.db")


@pytest.fixture
def store(path):
    s = SQLiteBackend(path)
    yield s
    s.close()


def raw(path, sql, params=()):
    with sqlite3.connect(path) as conn:
        return conn.execute(sql, params).fetchall()


def ids(records):
    return [r.id for r in records]


async def test_construction_and_schema(tmp_path, path):
    with pytest.raises(ValueError, match=r"^max_cached_vectors must be >= 0 or None$"):
        SQLiteBackend(str(tmp_path / "never.db"), max_cached_vectors=-1)
    assert not (tmp_path / "never.db").exists()
    SQLiteBackend(max_cached_vectors=0)
    assert SQLiteBackend(tmp_path / "pathlike.db")._path == str(tmp_path / "pathlike.db")
    with pytest.raises(TypeError, match="path must be a str"):
        SQLiteBackend(3)
    with pytest.raises(sqlite3.OperationalError):
        SQLiteBackend(str(tmp_path / "missing" / "dir.db"))
    s = SQLiteBackend(path)
    assert isinstance(s, MemoryBackend)
    assert all([s.supports_vector_search, s.supports_ordered_query, s.supports_feedback_persistence,
                s.supports_policy_persistence])
    cols = raw(path, "PRAGMA table_info(memory_records)")
    assert [c[1] for c in cols] == list(SQLiteBackend._RECORD_COLUMNS) and len(cols) == 35
    assert {c[1]: c[5] for c in cols}["tenant"] == 1 and {c[1]: c[5] for c in cols}["id"] == 2
    names = {r[0] for r in raw(path, "SELECT name FROM sqlite_master")}
    assert {"memory_records", "memory_feedback", "memory_scoring_policy", "idx_tenant", "idx_tenant_user",
            "idx_memory_type", "idx_created_at", "idx_feedback_tenant_result"} <= names
    assert raw(path, "PRAGMA journal_mode")[0][0] == "wal"
    await s.put(make_record("a"))
    assert await SQLiteBackend(path).get("a", "t1") is not None
    a, b = SQLiteBackend(), SQLiteBackend()
    await a.put(make_record("x"))
    assert await b.count() == 0
    assert _REPAIR_BATCH == 500 and "embedding_json" not in _LEXICAL_SCAN_COLUMNS
    assert _normalize_temporal_bound("2024-05-01") == "2024-05-01T00:00:00"


async def test_round_trip_and_stored_forms(store, path):
    created = dt.datetime(2024, 5, 1, 10, 0, 0)
    rec = make_record("a", "t", created_at=created, metadata={"k": "\u00fc", "n": [1, 2]}, tags=["x", "y"],
                      user_id="u", session_id="s", source_reliability=0.0, is_confirmed=True,
                      related_to=["b"], importance_score=0.7, embedding=[0.5, -1.0, 2.0], ttl=None,
                      lifecycle="archived", accessed_at=dt.datetime(2024, 5, 2, 1, 2, 3, 4),
                      expires_at=dt.datetime(2024, 6, 1, tzinfo=dt.timezone(dt.timedelta(hours=2))))
    assert await store.put(rec) is None
    got = await store.get("a", "t")
    for field in ("id", "content", "memory_type", "tenant", "version", "metadata", "created_at", "tags", "user_id",
                  "session_id", "source_reliability", "is_confirmed", "related_to", "importance_score",
                  "embedding", "accessed_at", "expires_at"):
        assert getattr(got, field) == getattr(rec, field), field
    assert got.lifecycle is LifecycleState.ARCHIVED and got.derived_from == [] and got.quality_score == 0.0
    row = raw(path, "SELECT metadata_json, created_at, tags_json, supports_json, lifecycle, expires_at, "
                    "embedding_json, is_confirmed FROM memory_records")[0]
    assert row == ('{"k": "\\u00fc", "n": [1, 2]}', "2024-05-01T10:00:00", '["x", "y"]', "[]", "archived",
                   "2024-06-01T00:00:00+02:00", "[0.5, -1.0, 2.0]", 1)
    await store.put(make_record("a", "t", content="second", embedding=[]))
    got = await store.get("a", "t")
    assert got.content == "second" and got.embedding is None and got.tags == []
    assert raw(path, "SELECT COUNT(*), embedding_json FROM memory_records")[0] == (1, None)


async def test_failed_put_keeps_previous_version(store):
    await store.put(make_record("a", content="first"))
    with pytest.raises(TypeError):
        await store.put(make_record("a", content="second", metadata={"bad": object()}))
    assert (await store.get("a", "t1")).content == "first"
    with pytest.raises(sqlite3.IntegrityError):
        await store.put(_with(make_record("b"), content=None))
    assert await store.count() == 1


def _with(record, **changes):
    for k, v in changes.items():
        setattr(record, k, v)
    return record


async def test_tenancy_two_tenants_two_users(store):
    """The same ids under two tenants with two users each: no operation crosses a tenant."""
    for tenant in ("t1", "t2"):
        for user in ("u1", "u2"):
            for rid in ("a", "b"):
                await store.put(make_record(f"{rid}-{user}", tenant, user_id=user, embedding=[1.0, 0.5],
                                            related_to=["x"]))
    assert await store.count("t1") == 4 and len(await store.entries(tenant="t2")) == 4
    assert {r.tenant for r in await store.query(tenant="t1")} == {"t1"}
    assert {(r.tenant, r.user_id) for r in await store.query(tenant="t1", user="u2")} == {("t1", "u2")}
    assert {(c.id) for c in await store.query_candidates(tenant="t2", user="u1")} == {"a-u1", "b-u1"}
    hits = await store.search([1.0, 0.5], tenant="t2", user="u1", limit=10)
    assert {(r.tenant, r.user_id) for r in hits} == {("t2", "u1")} and len(hits) == 2
    assert {r.tenant for r in await store.relationship_entries(tenant="t1")} == {"t1"}
    for op in (store.get, store.delete):
        with pytest.raises(MemoryOperationError) as e:
            await op("a-u1")
        assert e.value.code == "MEMORY_AMBIGUOUS_ID" and e.value.details["tenants"] == 2
    assert await store.count() == 8
    assert await store.delete("a-u1", "t1") is True
    assert await store.get("a-u1", "t2") is not None and await store.get("a-u1") is not None
    assert await store.delete("a-u1") is True and await store.count() == 6
    assert await store.clear("t1") == 3 and await store.count("t2") == 3
    assert await store.tenants() == ["t2"]


async def test_expiry_reads_and_maintenance(store, path):
    await store.put(make_record("dead", created_at=OLD, ttl=60))
    await store.put(make_record("edge", created_at=dt.datetime.now() - dt.timedelta(seconds=9), ttl=10))
    await store.put(make_record("live"))
    assert await store.get("dead", "t1") is None
    assert ids(await store.get_batch(["dead", "live", "live", "nope"])) == ["live"]
    assert await store.get_batch([]) == []
    assert await store.count() == 2 and await store.count("t1") == 2
    assert len(await store.entries()) == 3 and len(await store.entries(tenant="other")) == 0
    assert await store.tenants() == ["t1"]
    assert await store.delete_expired("other") == 0
    assert await store.delete_expired() == 1
    assert raw(path, "SELECT COUNT(*) FROM memory_records")[0][0] == 2
    await store.put(make_record("dead", created_at=OLD, ttl=60))
    assert await store.delete("dead", "t1") is True and await store.delete("dead", "t1") is False
    assert await store.delete("nope") is False


async def test_times_naive_and_aware(store):
    """A record under each time form: expiry, ordering and windows compare them as instants."""
    aware_old = (NOW - dt.timedelta(hours=2)).astimezone()
    await store.put(make_record("naive", created_at=NOW - dt.timedelta(hours=1), ttl=7200))
    await store.put(make_record("aware", created_at=aware_old, ttl=3600))
    await store.put(make_record("aware-live", created_at=(NOW - dt.timedelta(minutes=1)).astimezone(), ttl=3600))
    assert ids(await store.query()) == ["naive", "aware-live"] or ids(await store.query()) == ["aware-live", "naive"]
    assert await store.get("aware", "t1") is None and await store.get("aware-live", "t1") is not None
    assert len(await store.query_candidates()) == 2


def insert_raw(path, rows):
    with sqlite3.connect(path) as conn:
        conn.executemany("INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, ttl) "
                         "VALUES (?, 'c', 'fact', 't1', ?, ?, ?)", [(i, stamp, stamp, ttl) for i, stamp, ttl in rows])


async def test_stored_times_expire_as_the_record_reads_them(store, path):
    """Every spelling the record reads is judged for expiry as the record reads it, and a stored time
    that names no real moment is not judged at all: its reads refuse it, naming the record, count
    leaves it out while it has a ttl, and delete_expired keeps it."""
    old = ["2020-01-01T00:00:00+05:30:15", "2020-01-01T00:00:00.5+00:00:00", "2020-01-01T00:00:00Z",
           "2020-01-01 00:00", "2020-01-01"]
    insert_raw(path, [(f"old{i}", stamp, 60) for i, stamp in enumerate(old)] +
               [("live", NOW.isoformat(), 3600), ("feb30", "2020-02-30T00:00:00", 60), ("h24", "2020-01-01T24:00:00", 60),
                ("word", "not a time", 3600), ("blank", "", 3600), ("forever", "not a time", None)])
    assert await store.count() == 2 and await store.count("t1") == 2 and await store.count("other") == 0
    for i in range(len(old)):
        assert await store.get(f"old{i}", "t1") is None
    assert ids(await store.get_batch([f"old{i}" for i in range(len(old))] + ["live"])) == ["live"]
    for bad, reason in (("feb30", "day is out of range for month"), ("h24", "hour must be in 0..23")):
        with pytest.raises(ValueError, match=f"memory record '{bad}' of tenant 't1'.*{reason}"):
            await store.get(bad, "t1")
    assert await store.delete_expired() == len(old)
    assert sorted(r[0] for r in raw(path, "SELECT id FROM memory_records")) == [
        "blank", "feb30", "forever", "h24", "live", "word"]
    assert await store.count() == 2


async def test_query_filters_and_order(store):
    base = dt.datetime(2024, 5, 1, 12, 0)
    await store.put(make_record("a", "t", created_at=base - dt.timedelta(days=1), memory_type=MemoryType.EVENT))
    await store.put(make_record("b", "t", created_at=base, user_id="u"))
    await store.put(make_record("c", "t", created_at=base + dt.timedelta(days=1), memory_type=MemoryType.EVENT))
    await store.put(make_record("d", "", created_at=base + dt.timedelta(days=2)))
    await store.put(make_record("e", "t", created_at=dt.datetime(2024, 5, 1, 0, 0, 0, 500000)))
    assert ids(await store.query()) == ["d", "c", "b", "e", "a"]
    assert ids(await store.query(tenant="")) == ["d"]
    assert ids(await store.query(types=[MemoryType.EVENT, "event"])) == ["c", "a"]
    assert ids(await store.query(types=[])) == ids(await store.query())
    assert ids(await store.query(after="2024-05-01T12:00:00", before="2024-05-02T12:00:00")) == ["c", "b"]
    assert ids(await store.query(before="2024-05-01")) == ["a"]
    assert ids(await store.query(after="yesterday", within_days=0, limit=2)) == ["d", "c"]
    assert await store.query(limit=0) == [] and await store.query(within_days=1) == []
    assert ids(await store.query(user="u")) == ["b"] and await store.query(user="") != []
    with pytest.raises(TypeError):
        await store.query(types=[3])


async def test_limit_counts_live_records(store):
    """The window limit is applied to live records: expired ones do not make it come back short."""
    for i in range(5):
        await store.put(make_record(f"r{i}", created_at=NOW - dt.timedelta(minutes=10 - i),
                                    ttl=1 if i >= 3 else None))
    assert ids(await store.query(limit=3)) == ["r2", "r1", "r0"]
    assert [c.id for c in await store.query_candidates(limit=3)] == ["r2", "r1", "r0"]


async def test_candidates(store):
    await store.put(make_record("a", importance_score=0.0, embedding=[1.0, 2.0]))
    await store.search([1.0, 2.0])  # the cache is built: scans leave embedding_json out
    [cand] = await store.query_candidates(tenant="t1")
    assert (cand.id, cand.memory_type, cand.importance_score) == ("a", MemoryType.FACT, 0.0)
    await store.delete("a", "t1")
    rec = cand._hydrate()
    assert rec.content == "content of a" and rec.embedding == [1.0, 2.0]
    rec.embedding.append(9.0)
    assert cand._hydrate().embedding == [1.0, 2.0]


@pytest.mark.parametrize("cached", [False, True])
async def test_candidates_hydrate_their_own_rows(path, caplog, cached):
    """Every candidate of one read builds its own row's record, also past a row the read skips, after
    the other candidates are gone and the store has changed or closed; its hydrate holds no Python
    object, so a large read adds nothing to the collector's passes."""
    s = SQLiteBackend(path)
    for i in range(6):
        await s.put(make_record(f"r{i}", created_at=NOW - dt.timedelta(minutes=i), embedding=[1.0, float(i)]))
    raw(path, "UPDATE memory_records SET created_at = 'not a time' WHERE id = 'r2'")
    if cached:
        await s.search([1.0, 0.0])  # scans then take the vectors from the cache
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.backend.sqlite"):
        cands = await s.query_candidates(tenant="t1")
    assert [c.id for c in cands] == ["r0", "r1", "r3", "r4", "r5"] and "'r2'" in caplog.text
    hydrates = [c._hydrate for c in cands]
    assert not any(gc.is_tracked(h) for h in hydrates)
    copies = [copy.copy(cands[1]), copy.deepcopy(cands[3])]
    del cands
    gc.collect()
    await s.put(make_record("r0", content="rewritten"))
    await s.delete("r4", "t1")
    s.close()
    got = [h() for h in hydrates]
    assert [(r.id, r.content, r.embedding) for r in got] == [
        (f"r{i}", f"content of r{i}", [1.0, float(i)]) for i in (0, 1, 3, 4, 5)]
    assert [c._hydrate().id for c in copies] == ["r1", "r4"]
    assert hydrates[0] == hydrates[0] and hydrates[0] != hydrates[1] and len(set(hydrates)) == 5


async def test_store_candidates_stay_out_of_the_collector_until_given_a_tracked_value(store):
    """A large candidate read would otherwise be walked whole by every full collection, in one loop
    step; a candidate given a tracked value is tracked again, so a cycle through it is still freed."""
    class Box:
        pass

    await store.put(make_record("a"))
    await store.put(make_record("b"))
    cands = await store.query_candidates(tenant="t1")
    assert not any(gc.is_tracked(c) for c in cands)
    first = cands[0]
    first.content, first.importance_score = "other text", 0.25
    assert not gc.is_tracked(first)
    box = Box()
    box.candidate, first.content = first, box
    assert gc.is_tracked(first)
    ref = weakref.ref(box)
    del cands, first, box
    gc.collect()
    assert ref() is None


async def test_relationship_entries(store):
    await store.put(make_record("plain"))
    await store.put(make_record("linked", supports=["plain"]))
    assert ids(await store.relationship_entries()) == ["linked"]
    assert await store.relationship_entries(tenant="other") == []


async def test_feedback_and_policy(store, path):
    assert await store.list_feedback("t") == []
    for i in range(150):
        ts = (dt.datetime(2024, 1, 1) + dt.timedelta(minutes=i)).isoformat()
        fb = Feedback(id=f"f{i:03}", result_id="r" if i % 2 else "s", type=FeedbackType.NOT_RELEVANT,
                      timestamp=ts, user_id="u" if i % 3 == 0 else "", metadata={"i": i} if i else {})
        assert await store.put_feedback(fb, "t") is None
    await store.put_feedback(Feedback(id="other", result_id="r", type=FeedbackType.RELEVANT), "t2")
    got = await store.list_feedback("t")
    assert len(got) == 100 and got[0].id == "f000" and got[0].metadata == {} and got[0].comment == ""
    assert got[0].type is FeedbackType.NOT_RELEVANT and got[1].timestamp == "2024-01-01T00:01:00"
    both = await store.list_feedback("t", result_id="r", user="u", limit=1000)
    assert both and all(f.result_id == "r" and f.user_id == "u" for f in both)
    assert raw(path, "SELECT type FROM memory_feedback WHERE id='f001'")[0][0] == "not_relevant"
    await store.put_feedback(Feedback(id="f000", result_id="z", type=FeedbackType.OUTDATED), "t2")
    assert [f.id for f in await store.list_feedback("t2")] == ["other", "f000"] or \
        {f.id for f in await store.list_feedback("t2")} == {"other", "f000"}
    assert await store.get_scoring_policy("t") is None
    assert await store.put_scoring_policy("t", {"recency": 0.25, "importance": 1}) is None
    await store.put_scoring_policy("t", {"recency": 0.5})
    assert await store.get_scoring_policy("t") == {"recency": 0.5}
    await store.clear()
    assert await store.get_scoring_policy("t") == {"recency": 0.5}


async def test_close_and_reopen(path):
    s = SQLiteBackend(path)
    await s.put(make_record("a"))
    s.close()
    s.close()
    assert (await s.get("a", "t1")).id == "a"
    m = SQLiteBackend()
    m.close()
    with pytest.raises(sqlite3.OperationalError, match="no such table"):
        await m.get("a")


async def test_concurrent_operations_complete(store):
    await asyncio.gather(*(store.put(make_record(f"r{i}", embedding=[float(i), 1.0])) for i in range(40)),
                         *(store.search([1.0, 1.0]) for _ in range(5)))
    assert await store.count() == 40


async def test_migrates_layout_keyed_by_id(path):
    create = SQLiteBackend._CREATE_RECORDS_SQL.replace("PRIMARY KEY (tenant, id)", "PRIMARY KEY (id)")
    with sqlite3.connect(path) as conn:
        conn.execute(create)
        conn.execute("INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, "
                     "tags_json) VALUES ('a', 'old', 'fact', 't1', '2024-01-01T00:00:00', '2024-01-01T00:00:00', "
                     "'[\"k\"]')")
    s = SQLiteBackend(path)
    pk = {r[1]: r[5] for r in raw(path, "PRAGMA table_info(memory_records)")}
    assert (pk["tenant"], pk["id"]) == (1, 2)
    assert not raw(path, "SELECT name FROM sqlite_master WHERE name='memory_records_legacy'")
    assert (await s.get("a", "t1")).tags == ["k"]
    await s.put(make_record("a", "t2"))
    assert await s.count() == 2
    SQLiteBackend(path)
    assert await s.count() == 2


# ---- vector cache and search ----

async def test_search_ranking_threshold_and_filters(store):
    await store.put(make_record("b", "t", embedding=[1.0, 0.0]))
    await store.put(make_record("a", "t", embedding=[2.0, 0.0]))
    await store.put(make_record("c", "u", embedding=[0.6, 0.8], user_id="x"))
    await store.put(make_record("z", "t", embedding=[0.0, 0.0]))
    await store.put(make_record("n", "t"))
    assert ids(await store.search([1.0, 0.0])) == ["a", "b", "c"]
    assert ids(await store.search([1.0, 0.0], score_threshold=0.6)) == ["a", "b", "c"]
    assert ids(await store.search([1.0, 0.0], score_threshold=0.61)) == ["a", "b"]
    # A query vector without a direction matches nothing, as on every store (no record at a cosine of 0).
    assert await store.search([0.0, 0.0]) == [] and await store.search([0.0, 0.0], score_threshold=0.1) == []
    assert ids(await store.search([1.0, 0.0], user="x")) == ["c"] and await store.search([1.0, 0.0], user="y") == []
    assert ids(await store.search([1.0, 0.0], tenant="u")) == ["c"]
    assert await store.search([1.0, 0.0], limit=0) == []
    with pytest.raises(ValueError, match=r"^limit must be an int >= 0, not -3$"):
        await store.search([1.0, 0.0], limit=-3)
    assert (await store.search([1.0, 0.0], limit=1))[0].embedding == [2.0, 0.0]
    # An empty query vector matches nothing (no dimension error about every stored vector).
    assert await store.search([]) == []


async def test_search_dimensions(store):
    await store.put(make_record("a", embedding=[1.0, 2.0, 3.0]))
    await store.put(make_record("b", embedding=[3.0, 2.0, 1.0]))
    await store.put(make_record("c", embedding=[1.0, 1.0, 1.0, 1.0, 1.0]))
    with pytest.raises(MemoryEmbeddingDimensionError) as e:
        await store.search([1.0, 0.0, 0.0, 0.0])
    assert e.value.details == {"query_dimensions": 4, "stored_dimensions": [3, 5], "skipped": 3}
    assert e.value.code == "MEMORY_EMBEDDING_DIMENSION_MISMATCH"
    await store.put(make_record("d", embedding=[1.0, 0.0, 0.0, 0.0]))
    assert ids(await store.search([1.0, 0.0, 0.0, 0.0])) == ["d"]


async def test_cached_search_counts_comparable_vectors_through_churn(store):
    """The cache's count of comparable vectors follows writes that move rows and turn vectors to zeros:
    once no vector of the query's width but zero ones is left, the search reports the other widths."""
    for i in range(6):
        await store.put(make_record(f"z{i}", embedding=[0.0, 0.0, 0.0] if i % 2 else [1.0, float(i), 0.0]))
    await store.put(make_record("two", embedding=[1.0, 0.5]))
    assert ids(await store.search([1.0, 0.0, 0.0])) == ["z0", "z2", "z4"]
    await store.delete("z0", "t1")  # a row moved into its place
    await store.put(make_record("z2", embedding=[0.0, 0.0, 0.0]))
    assert ids(await store.search([1.0, 0.0, 0.0])) == ["z4"]
    await store.put(make_record("z4", embedding=[0.0, 0.0, 0.0]))
    with pytest.raises(MemoryEmbeddingDimensionError) as e:
        await store.search([1.0, 0.0, 0.0])
    assert e.value.details == {"query_dimensions": 3, "stored_dimensions": [2], "skipped": 1}


async def test_search_skips_expired_and_reads_more(store):
    await store.put(make_record("best", embedding=[1.0, 0.0], created_at=OLD, ttl=5))
    await store.put(make_record("second", embedding=[1.0, 0.1]))
    await store.put(make_record("third", embedding=[1.0, 0.2]))
    assert ids(await store.search([1.0, 0.0], limit=2)) == ["second", "third"]


@pytest.mark.parametrize("cap, rows, built", [(None, 3, True), (3, 3, True), (2, 3, False), (0, 0, True), (0, 1, False)])
async def test_cache_cap(path, cap, rows, built):
    s = SQLiteBackend(path, max_cached_vectors=cap)
    for i in range(rows):
        await s.put(make_record(f"r{i}", embedding=[1.0, float(i)]))
    assert len(await s.search([1.0, 0.0])) == rows
    assert (s._vector_cache_size is not None) is built
    if built:
        await s.put(make_record("late", embedding=[1.0, 5.0]))
        assert s._vector_cache_size == rows + 1


async def test_cache_follows_own_writes_and_other_connections(path):
    a, b = SQLiteBackend(path), SQLiteBackend(path)
    await a.put(make_record("x", embedding=[1.0, 0.0]))
    await a.put(make_record("y", embedding=[0.0, 1.0]))
    assert ids(await a.search([1.0, 0.0], limit=1)) == ["x"]
    version = a._vectors_data_version
    await b.put(make_record("y", embedding=[1.0, 0.0], version=2))
    await b.delete("x", "t1")
    assert ids(await a.search([1.0, 0.0])) == ["y"] and a._vector_cache_size == 1
    assert a._vectors_data_version != version
    await a.put(make_record("y", embedding=None))
    assert a._vector_cache_size == 0 and await a.search([1.0, 0.0]) == []
    await a.put(make_record("z", embedding=[1.0, 1.0]))
    assert await a.delete_expired() == 0 and a._vector_cache_size == 1
    await a.clear("other")
    assert a._vector_cache_size is None
    await a.search([1.0, 1.0])
    assert a._vector_cache_size == 1
    [rec] = await a.get_batch(["z"])
    rec.embedding[0] = 42.0
    assert (await a.get_batch(["z"]))[0].embedding == [1.0, 1.0]


async def test_malformed_embedding_row_is_skipped(path, caplog):
    s = SQLiteBackend(path)
    await s.put(make_record("good", embedding=[1.0, 0.0]))
    with sqlite3.connect(path) as conn:
        conn.execute("INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, "
                     "embedding_json) VALUES ('bad', 'c', 'fact', 't1', '2024-01-01T00:00:00', "
                     "'2024-01-01T00:00:00', '[1.0, oops')")
        conn.execute("INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, "
                     "embedding_json) VALUES ('empty', 'c', 'fact', 't1', '2024-01-01T00:00:00', "
                     "'2024-01-01T00:00:00', '[]')")
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.backend.sqlite"):
        assert ids(await s.search([1.0, 0.0])) == ["good"]
    assert "skipped 1 stored embedding" in caplog.text
    assert ids(await SQLiteBackend(path, max_cached_vectors=0).search([1.0, 0.0])) == ["good"]


async def test_cache_follows_plain_sqlite_writers_and_older_files_gain_the_change_log(path):
    s = SQLiteBackend(path)
    await s.put(make_record("x", embedding=[1.0, 0.0]))
    await s.put(make_record("y", embedding=[0.0, 1.0]))
    assert ids(await s.search([1.0, 0.0])) == ["x", "y"]
    # A file written before the change log existed: opening it again adds the log and its triggers.
    with sqlite3.connect(path) as conn:
        for name in ("insert", "update", "delete"):
            conn.execute(f"DROP TRIGGER memory_records_changed_{name}")
        conn.execute("DROP TABLE memory_record_changes")
        conn.execute("DELETE FROM quarlo_schema_versions")
    s.close()
    s = SQLiteBackend(path)
    assert {"memory_record_changes", "memory_records_changed_insert", "memory_records_changed_update",
            "memory_records_changed_delete"} <= {r[0] for r in raw(path, "SELECT name FROM sqlite_master")}
    assert ids(await s.search([1.0, 0.0])) == ["x", "y"]
    with sqlite3.connect(path) as conn:  # a writer that knows nothing of the caches
        conn.execute("UPDATE memory_records SET embedding_json = '[0.0, 1.0]' WHERE id = 'x'")
        conn.execute("UPDATE memory_records SET embedding_json = '[1.0, 0.0]' WHERE id = 'y'")
        conn.execute("INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, "
                     "embedding_json) VALUES ('z', 'c', 'fact', 't1', '2024-01-01T00:00:00', "
                     "'2024-01-01T00:00:00', '[1.0, 0.5]')")
    assert ids(await s.search([1.0, 0.0])) == ["y", "z", "x"]
    raw(path, "DELETE FROM memory_records WHERE id = 'y'")
    assert ids(await s.search([1.0, 0.0])) == ["z", "x"] and s._vector_cache_size == 2


async def test_cache_refresh_sees_other_connections_changes_across_tenants(path):
    """Another connection inserts, updates and deletes under two tenants that share ids: the cache
    takes those keys (a delete is seen through the change log, as the key's absent row) and
    never moves a change onto the other tenant's record of the same id."""
    a = SQLiteBackend(path)
    for tenant in ("t1", "t2"):
        for i, vec in enumerate(([1.0, 0.0], [0.0, 1.0], [1.0, 1.0])):
            await a.put(make_record(f"r{i}", tenant=tenant, embedding=vec))
    assert ids(await a.search([1.0, 0.0], tenant="t1")) == ["r0", "r2", "r1"]
    assert a._vector_cache_size == 6
    with sqlite3.connect(path) as other:
        other.execute("UPDATE memory_records SET embedding_json = '[-1.0, 0.0]' WHERE tenant = 't1' AND id = 'r0'")
        other.execute("DELETE FROM memory_records WHERE tenant = 't2' AND id = 'r2'")
        other.execute("INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, "
                      "embedding_json) VALUES ('r9', 'c', 'fact', 't2', '2024-01-01T00:00:00', "
                      "'2024-01-01T00:00:00', '[2.0, 0.1]')")
    assert ids(await a.search([1.0, 0.0], tenant="t1")) == ["r2", "r1", "r0"]
    assert ids(await a.search([1.0, 0.0], tenant="t2")) == ["r0", "r9", "r1"]
    assert a._vector_cache_size == 6
    # Own writes after the refresh are not read back again by the next one.
    await a.put(make_record("r1", tenant="t2", embedding=[5.0, 0.0]))
    await a.delete("r0", "t2")
    assert ids(await a.search([1.0, 0.0], tenant="t2")) == ["r1", "r9"]
    assert ids(await a.search([1.0, 0.0], tenant="t1")) == ["r2", "r1", "r0"]
    assert (await a.get("r2", "t1")) is not None and (await a.get("r2", "t2")) is None


async def test_point_read_does_not_wait_for_another_connections_open_write(path):
    s = SQLiteBackend(path)
    await s.put(make_record("a", content="committed"))
    other = sqlite3.connect(path, isolation_level=None)
    try:
        other.execute("BEGIN IMMEDIATE")
        other.execute("UPDATE memory_records SET content = 'pending' WHERE id = 'a'")
        # The read is served from the last commit at once (the busy wait would take seconds).
        got = await asyncio.wait_for(s.get("a", "t1"), 2)
        assert got.content == "committed"
        other.execute("COMMIT")
    finally:
        other.close()
    assert (await s.get("a", "t1")).content == "pending"


@pytest.mark.parametrize("column, value, error", [
    ("created_at", "not a time", ValueError),
    ("memory_type", "no-such-type", ValueError),
    ("metadata_json", "{broken", ValueError),
])
async def test_unreadable_row_is_skipped_by_listings_and_named_by_get(path, caplog, column, value, error):
    s = SQLiteBackend(path)
    await s.put(make_record("good", embedding=[1.0, 0.0]))
    await s.put(make_record("bad", embedding=[1.0, 0.1]))
    raw(path, f"UPDATE memory_records SET {column} = ? WHERE id = 'bad'", (value,))
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.backend.sqlite"):
        assert ids(await s.search([1.0, 0.0])) == ["good"]
        assert ids(await s.query(tenant="t1")) == ["good"]
        assert ids(await s.get_batch(["good", "bad"])) == ["good"]
    assert "'bad'" in caplog.text and "'t1'" in caplog.text and f"the memory store at {path!r}" in caplog.text
    named = re.escape(f"memory record 'bad' of tenant 't1' cannot be read from the memory store at {path!r}: ")
    with pytest.raises(error, match="^" + named) as e:
        await s.get("bad", "t1")
    assert e.value.__cause__ is not None
    assert (await s.get("good", "t1")).id == "good"


def _not_a_database(path):
    with open(path, "wb") as f:
        f.write(b"these bytes are no SQLite database " * 200)


def _damaged_pages(path):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        for i in range(2 * 4096, len(data), 7):
            data[i] = 0xAB
        f.seek(0)
        f.write(data)


@pytest.mark.parametrize("damage, message", [
    (_not_a_database, "file is not a database"),
    (_damaged_pages, "database disk image is malformed"),
])
async def test_a_damaged_file_is_named_in_the_error(path, damage, message):
    s = SQLiteBackend(path)
    for i in range(200):
        await s.put(make_record(f"r{i}", content="x" * 400, embedding=[1.0, 0.0]))
    s.close()
    damage(path)
    where = re.escape(f"the memory store at {path!r}")
    with pytest.raises(sqlite3.DatabaseError, match=f"^opening {where}: {message}$"):
        SQLiteBackend(path)
    # A store already open meets the damage on its next operation (close() ends its connection).
    for read in (s.get("r1", "t1"), s.query(tenant="t1"), s.count(), s.search([1.0, 0.0])):
        with pytest.raises(sqlite3.DatabaseError, match=f"^{where}: {message}$"):
            await read


async def test_cache_update_failure_after_commit_is_not_a_failed_put(store, caplog):
    await store.put(make_record("a", embedding=[1.0, 0.0]))
    await store.search([1.0, 0.0])
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.backend.sqlite"):
        assert await store.put(make_record("b", embedding=["x", "y"])) is None
    assert "cache update after a committed put failed" in caplog.text
    assert store._vector_cache_size is None and await store.count() == 2
    assert ids(await store.search([1.0, 0.0])) == ["a"]


async def test_search_limit_above_parameter_cap(path):
    n = 17000
    with sqlite3.connect(path) as conn:
        conn.execute(SQLiteBackend._CREATE_RECORDS_SQL)
        conn.executemany(
            "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, embedding_json) "
            "VALUES (?, 'c', 'fact', 't', '2024-01-01T00:00:00', '2024-01-01T00:00:00', ?)",
            [(f"r{i:05}", f"[1.0, {i / n}]") for i in range(n)])
    s = SQLiteBackend(path)
    got = await s.search([1.0, 0.0], limit=n + 5)
    assert len(got) == n and got[0].id == "r00000"


async def test_delete_expired_in_batches_and_agrees_with_count(path):
    s = SQLiteBackend(path)
    old = (dt.datetime.now() - dt.timedelta(hours=1)).isoformat()
    with sqlite3.connect(path) as conn:
        conn.executemany(
            "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, ttl) "
            "VALUES (?, 'c', 'fact', ?, ?, ?, 60)",
            [(f"r{i}", "t" if i % 2 else "u", old, old) for i in range(1201)])
    await s.put(make_record("live", "t", ttl=3600))
    assert await s.count() == 1 and await s.count("u") == 0
    assert await s.delete_expired("u") == 601
    assert await s.delete_expired() == 600
    assert [r.id for r in await s.entries()] == ["live"]


async def test_large_search_matches_exact_ranking(path):
    """Large caches are screened with float32 copies; the result must equal the exact ranking,
    also when the best records have expired and later ones must be read."""
    import random

    from quarlo.memory.text import CosineScorer

    rng = random.Random(5)
    n, dim = 3000, 24
    old = (dt.datetime.now() - dt.timedelta(hours=1)).isoformat()
    rows, vectors, prev = [], {}, [1.0] * dim
    for i in range(n):
        # Every 50th vector repeats the one before it: equal scores, ranked by (tenant, id).
        vec = [rng.uniform(-1, 1) for _ in range(dim)] if i % 50 else prev
        prev = vec
        tenant = "t" if i % 3 else "u"
        vectors[(tenant, f"r{i:04}")] = vec
        rows.append((f"r{i:04}", tenant, old, old, json.dumps(vec), 60 if i % 7 == 0 else None))
    with sqlite3.connect(path) as conn:
        conn.execute(SQLiteBackend._CREATE_RECORDS_SQL)
        conn.executemany(
            "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, embedding_json, ttl) "
            "VALUES (?, 'c', 'fact', ?, ?, ?, ?, ?)", rows)
    expired = {(r[1], r[0]) for r in rows if r[5] is not None}
    store = SQLiteBackend(path)
    for trial in range(4):
        query = [rng.uniform(-1, 1) for _ in range(dim)]
        scorer = CosineScorer(query)
        for tenant, limit, threshold in [(None, 10, None), ("t", 25, None), (None, 300, 0.2), ("u", 5, 0.35)]:
            ranked = sorted(((-scorer.score(v), k) for k, v in vectors.items()
                             if (tenant is None or k[0] == tenant)), key=lambda x: (x[0], x[1]))
            want = [k for s, k in ranked if k not in expired and (threshold is None or -s >= threshold)][:limit]
            got = await store.search(query, tenant=tenant, limit=limit, score_threshold=threshold)
            assert [(r.tenant, r.id) for r in got] == want, (trial, tenant, limit, threshold)


async def test_cached_search_filters_follow_owner_changes_and_deletes(path):
    """The cached search filters by tenant and owner as the streamed search of the same file does,
    after records change owner, leave and come back, through the store and another connection
    (screened and exact passes alike)."""
    import random

    rng = random.Random(11)
    cached, other = SQLiteBackend(path), SQLiteBackend(path)
    streamed = SQLiteBackend(path, max_cached_vectors=0)
    owners = ["ann", "bob", "", None]

    def vec():
        return [rng.uniform(-1, 1) for _ in range(8)]

    for i in range(480):
        await cached.put(make_record(f"r{i:03}", "t" if i % 3 else "u", embedding=vec(), user_id=owners[i % 4]))
    assert await cached.search(vec(), limit=1)  # the cache is built
    for i in range(0, 480, 7):
        writer = cached if i % 2 else other
        await writer.put(make_record(f"r{i:03}", "t" if i % 3 else "u", embedding=vec(), user_id=owners[(i + 1) % 4]))
    for i in range(0, 480, 5):
        await (cached if i % 2 else other).delete(f"r{i:03}", "t" if i % 3 else "u")
    for i in range(0, 480, 25):  # back, under an owner no record had
        await other.put(make_record(f"r{i:03}", "t" if i % 3 else "u", embedding=vec(), user_id="cat"))
    for i in range(1, 480, 4):  # most of bob's records gone, then one back
        await cached.delete(f"r{i:03}", "t" if i % 3 else "u")
    await cached.put(make_record("late", "u", embedding=vec(), user_id="bob"))
    for tenant, user, limit in [(None, None, 10), ("t", None, 10), ("u", "ann", 5), ("t", "cat", 3), (None, "", 10),
                                (None, "bob", 10), ("t", "nobody", 10), ("v", None, 10), ("u", None, 400)]:
        q = vec()
        want = [(r.tenant, r.id) for r in await streamed.search(q, tenant=tenant, user=user, limit=limit)]
        got = [(r.tenant, r.id) for r in await cached.search(q, tenant=tenant, user=user, limit=limit)]
        assert got == want, (tenant, user, limit)
    assert cached._vector_cache_size is not None and streamed._vector_cache_size is None


async def test_searches_waiting_together_are_answered_as_alone(path):
    """Searches that wait for the worker at the same time are answered in one batch; each gets what
    it gets alone (its own filters, limit, threshold and width, its own dimension error), and a
    search cancelled while it waits leaves the others answered."""
    import random

    rng = random.Random(4)
    n, dim = 3000, 200  # above the size searched on the event loop
    with sqlite3.connect(path) as conn:
        conn.execute(SQLiteBackend._CREATE_RECORDS_SQL)
        conn.executemany(
            "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, user_id, "
            "embedding_json) VALUES (?, 'c', 'fact', ?, ?, ?, ?, ?)",
            [(f"r{i:04}", "t" if i % 3 else "u", OLD.isoformat(), OLD.isoformat(), ["ann", "bob"][i % 2],
              json.dumps([rng.uniform(-1, 1) for _ in range(dim)])) for i in range(n)])
    store = SQLiteBackend(path)
    asks = [dict(tenant=t, user=u, limit=k, score_threshold=th)
            for t, u, k, th in [(None, None, 10, None), ("t", None, 5, None), ("u", "ann", 3, None),
                                (None, None, 10, 0.1), ("t", "bob", 400, None), (None, "cat", 10, None)]]
    queries = [([rng.uniform(-1, 1) for _ in range(dim)], ask) for ask in asks * 3]
    alone = [ids(await store.search(q, **ask)) for q, ask in queries]
    tasks = [asyncio.ensure_future(store.search(q, **ask)) for q, ask in queries]
    tasks.insert(4, asyncio.ensure_future(store.search([1.0] * 5)))  # no vector of that width
    tasks.insert(7, asyncio.ensure_future(store.search(queries[0][0])))
    await asyncio.sleep(0)
    tasks[7].cancel()
    results = await asyncio.gather(*tasks, return_exceptions=True)
    assert isinstance(results.pop(7), asyncio.CancelledError)
    assert isinstance(results.pop(4), MemoryEmbeddingDimensionError)
    assert [ids(r) for r in results] == alone
    assert all(r.embedding is not None for hits in results for r in hits)


async def test_a_long_list_of_hits_is_made_into_records_a_slice_at_a_time(path):
    """However many hits a search answers, it turns them into records on the loop's slice clock: the
    loop's other tasks run while its hits become records (here the search runs on the loop itself,
    over a small cache, and nothing else would give them a pass)."""
    n = 2000  # records enough to take several slices on any machine (250 could fit in one)
    with sqlite3.connect(path) as conn:
        conn.execute(SQLiteBackend._CREATE_RECORDS_SQL)
        conn.executemany(
            "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, embedding_json) "
            "VALUES (?, 'c', 'fact', 't', ?, ?, ?)",
            [(f"r{i:04}", OLD.isoformat(), OLD.isoformat(), json.dumps([1.0, i / n])) for i in range(n)])
    store = SQLiteBackend(path)
    assert len(await store.search([1.0, 0.0], limit=1)) == 1  # the cache is built
    async with LoopPasses() as passes:
        hits = await store.search([1.0, 0.0], limit=n)
    assert [r.id for r in hits] == [f"r{i:04}" for i in range(n)]
    assert passes.count >= 1, passes.count


async def test_statements_run_off_the_event_loop_and_survive_cancellation(store):
    async with LoopPasses() as passes:
        for i in range(20):
            await store.put(make_record(f"r{i}"))
    assert passes.count > 20
    # A cancelled put still runs to its commit on its worker thread.
    task = asyncio.ensure_future(store.put(make_record("cancelled")))
    await asyncio.sleep(0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    for _ in range(6000):  # its worker gets to it when it does: the bound is for a put that never lands
        if await store.get("cancelled", "t1") is not None:
            break
        await asyncio.sleep(0.01)
    assert await store.get("cancelled", "t1") is not None


async def test_store_ranks_a_large_tenant_on_pooled_threads(path):
    """A tenant large enough that scoring is shared out over the pooled threads (every part keeps its
    own counts): the store serves the hybrid ranking, best first."""
    from quarlo.memory.plan import MemoryPlan, StrategyType
    from quarlo.memory.policy import MemoryPolicy
    from quarlo.memory.repositories import MemoryReadRepository
    from quarlo.memory.strategy import HybridStrategy

    SQLiteBackend(path).close()
    n, stamp = 40_000, "2024-05-01T10:00:00"
    with sqlite3.connect(path) as conn:
        conn.executemany(
            "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, embedding_json) "
            "VALUES (?, ?, 'fact', 't', ?, ?, ?)",
            ((f"r{i:05}", f"w{i % 50} w{i % 7} w{i % 3}", stamp, stamp, json.dumps([1.0, (i % 1000) / 1000.0]))
             for i in range(n)))

    class Embedder:
        async def embed(self, text):
            return [1.0, 0.0]

    store = SQLiteBackend(path)
    strategy = HybridStrategy(Embedder())
    plan = MemoryPlan(strategy=StrategyType.HYBRID, query="w1 w2", top_k=5)
    hits = await strategy.retrieve(plan, MemoryPolicy.for_tenant("t"), MemoryReadRepository(store))
    assert store._blends_served == 1 and len(hits) == 5
    scores = [h.score for h in hits]
    assert scores == sorted(scores, reverse=True)


class _Marker:
    pass


@pytest.mark.parametrize("fields, tracked", [
    (dict(), False),
    (dict(metadata={"k": "v", "n": 1}, tags=["x", "y"], related_to=["b"], embedding=[0.5, -1.0]), False),
    (dict(metadata={"k": [1]}), True),  # a nested container could close a cycle
    (dict(tags=[["x"]]), True),
], ids=["empty", "atomic-containers", "nested-dict", "nested-list"])
async def test_records_read_back_hold_no_container_the_collector_must_see(store, fields, tracked):
    rec = make_record("a", "t", **fields)
    await store.put(rec)
    got = await store.get("a", "t")
    assert gc.is_tracked(got) is tracked
    assert got == rec and got.to_dict() == rec.to_dict()
    assert gc.is_tracked(got)  # to_dict handed out its own containers


async def test_read_back_metadata_is_made_on_first_read(store):
    await store.put(make_record("a", "t", metadata={"k": "v", "n": 1}))
    got = await store.get("a", "t")
    assert not any(isinstance(x, dict) for x in gc.get_referents(got))  # kept as its keys and values
    twin = copy.copy(got)
    assert got.metadata == {"k": "v", "n": 1} and got.metadata is got.metadata
    got.metadata["n"] = 2
    assert got.metadata["n"] == 2 and twin.metadata == {"k": "v", "n": 1}
    await store.put(got)
    assert (await store.get("a", "t")).metadata == {"k": "v", "n": 2}


async def test_writing_a_record_out_makes_nothing(store):
    rec = make_record("a", "t", metadata=None)
    assert not gc.is_tracked(rec)
    await store.put(rec)
    assert not gc.is_tracked(rec)
    assert (await store.get("a", "t")).tags == [] == rec.tags


@pytest.mark.parametrize("shared", [
    lambda r: r.metadata,
    lambda r: r.to_dict()["metadata"],
    lambda r: copy.copy(r).metadata,     # the copy shares the dict
    lambda r: r.__reduce__()[1][1]["metadata"],  # pickle's arguments hold it
], ids=["attribute", "to_dict", "copy", "reduce"])
async def test_cycles_through_a_read_back_record_are_collected(store, shared):
    await store.put(make_record("a", "t", metadata={"k": "v"}, tags=["x"]))
    got, marker = await store.get("a", "t"), _Marker()
    assert not gc.is_tracked(got)
    d = shared(got)
    d["self"], d["marker"] = got, marker
    alive = weakref.ref(marker)
    del got, marker, d
    gc.collect()
    assert alive() is None


async def test_reads_by_id_without_a_tenant_among_many_tenants(store, path):
    """Point reads and deletes without a tenant find an id under whichever tenant holds it, with the
    tenant names sorting apart from the order the rows were written in (including one empty and one
    that sorts before every other); get_batch answers in the order the rows were written."""
    tenants = ["zeta", "", "b", "a\U0001f600", "m", "A"]
    for n, tenant in enumerate(tenants):
        await store.put(make_record(f"own-{n}", tenant))
        if tenant in ("zeta", "A"):
            await store.put(make_record("shared", tenant))
    for n, tenant in enumerate(tenants):
        assert (await store.get(f"own-{n}")).tenant == tenant
    assert await store.get("nope") is None
    batch = await store.get_batch(["own-5", "own-0", "shared", "own-3", "nope"])
    assert [(r.id, r.tenant) for r in batch] == [("own-0", "zeta"), ("shared", "zeta"), ("own-3", "a\U0001f600"),
                                                ("own-5", "A"), ("shared", "A")]
    with pytest.raises(MemoryOperationError) as e:
        await store.delete("shared")
    assert e.value.code == "MEMORY_AMBIGUOUS_ID" and e.value.details["tenants"] == 2
    assert await store.delete("own-1") is True and await store.get("own-1") is None
    assert raw(path, "SELECT tenant, id FROM memory_records WHERE id = 'own-1'") == []
    assert await store.count() == 7


def _marking(seen):
    """A _row_to_record override that notes (id, a map was given, embedding_col) and marks the record."""
    builtin = SQLiteBackend._row_to_record

    def _row_to_record(self, row, vectors=None, *, embedding_col=True):
        seen.append((row["id"], vectors is not None, embedding_col))
        rec = builtin(self, row, vectors, embedding_col=embedding_col)
        rec.metadata["decoded_by"] = "override"
        return rec

    return _row_to_record


def _catch_all(seen):
    """The same written as a pass-through of any arguments, calling super()."""

    def _row_to_record(self, *args, **kwargs):
        seen.append((args[0]["id"], args[1] is not None, kwargs["embedding_col"]))
        rec = super(type(self), self)._row_to_record(*args, **kwargs)
        rec.metadata["decoded_by"] = "override"
        return rec

    return _row_to_record


def _subclass(make):
    seen = []
    cls = type("Decoding", (SQLiteBackend,), {"_row_to_record": make(seen)})
    return cls, seen, contextlib.nullcontext()


def _on_instance(make):
    seen = []

    class Made(SQLiteBackend):
        def __init__(self, *args):
            super().__init__(*args)
            self._row_to_record = make(seen).__get__(self)

    return Made, seen, contextlib.nullcontext()


def _patched(make):
    seen = []
    return SQLiteBackend, seen, mock.patch.object(SQLiteBackend, "_row_to_record", make(seen))


@pytest.mark.parametrize("form", [
    lambda: _subclass(_marking), lambda: _subclass(_catch_all), lambda: _on_instance(_marking),
    lambda: _patched(_marking),
], ids=["override", "catch-all-override", "set-on-the-instance", "patched-onto-the-class"])
async def test_a_replaced_row_to_record_decodes_every_read(path, form):
    """Every read turns its rows into records through the class's own _row_to_record, with the read's
    vector map once the cache is built (the point read never gets one), and gives what it returns."""
    cls, seen, patch = form()
    with patch:
        await _decodes_every_read(cls(path), seen)


async def _decodes_every_read(s, seen):
    for i in range(3):
        await s.put(make_record(f"m{i}", embedding=[1.0, float(i)], supports=["m0"] if i else []))

    def marked(records):
        return [(r.id, r.metadata.get("decoded_by")) for r in records]

    reads = [("get", lambda: s.get("m1", "t1"), [("m1", False, True)])]
    for cache in ("cold", "warm"):
        if cache == "warm":
            await s.search([1.0, 0.0], limit=1)
            seen.clear()
        embedding_col = cache == "cold"
        reads += [
            (f"get_batch {cache}", lambda: s.get_batch(["m0", "m2"]), None),
            (f"query {cache}", lambda: s.query(tenant="t1"), [(f"m{i}", not embedding_col, embedding_col)
                                                              for i in (0, 1, 2)]),
            (f"entries {cache}", lambda: s.entries(tenant="t1"), None),
            (f"relationship_entries {cache}", lambda: s.relationship_entries(tenant="t1"), None),
        ]
        for name, read, expected in reads:
            seen.clear()
            got = await read()
            records = [got] if not isinstance(got, list) else got
            assert marked(records) == [(r.id, "override") for r in records] and records, name
            assert len(seen) == len(records), name
            if expected is not None:
                assert sorted(seen) == sorted(expected), name
        reads = []
    seen.clear()
    found = await s.search([1.0, 1.0], tenant="t1", limit=2)
    assert marked(found) == [("m1", "override"), ("m2", "override")]
    assert seen == [("m1", True, False), ("m2", True, False)] and found[0].embedding == [1.0, 1.0]
    seen.clear()
    candidates = await s.query_candidates(tenant="t1")
    assert seen == []  # a candidate decodes its row when it is hydrated
    assert sorted((c.id, c._hydrate().metadata["decoded_by"], c._hydrate().embedding) for c in candidates) == [
        (f"m{i}", "override", [1.0, float(i)]) for i in range(3)]
    assert sorted(set(seen)) == [(f"m{i}", True, False) for i in range(3)]
    s.close()


async def test_a_row_to_record_that_fails_is_named_and_skipped_as_an_unreadable_row(path, caplog):
    class Refusing(SQLiteBackend):
        def _row_to_record(self, row, vectors=None, *, embedding_col=True):
            if row["id"] == "bad":
                raise ValueError("not this one")
            return super()._row_to_record(row, vectors, embedding_col=embedding_col)

    s = Refusing(path)
    await s.put(make_record("bad"))
    await s.put(make_record("good"))
    with caplog.at_level(logging.WARNING, logger="quarlo.memory.backend.sqlite"):
        assert ids(await s.query(tenant="t1")) == ["good"]
    assert "memory record 'bad' of tenant 't1' cannot be read" in caplog.text and "not this one" in caplog.text
    with pytest.raises(ValueError, match=r"memory record 'bad' of tenant 't1' cannot be read .*: not this one"):
        await s.get("bad", "t1")
    s.close()


async def test_row_to_record_reads_a_row_by_column_name(store, path):
    """The built-in step decodes a sqlite3.Row (or any mapping by column name) as the store's reads do."""
    await store.put(make_record("a", embedding=[0.5, 2.0], tags=["x"], user_id="u"))
    with sqlite3.connect(path) as conn:
        conn.row_factory = sqlite3.Row
        row = conn.execute("SELECT * FROM memory_records WHERE id = 'a'").fetchone()
    stored = await store.get("a", "t1")
    assert store._row_to_record(row) == stored and store._row_to_record(dict(row)) == stored
    vectors = {("t1", "a"): ("t1", "u", [3.0, 4.0], 5.0)}
    assert store._row_to_record(row, vectors).embedding == [3.0, 4.0]
    lexical = {k: row[k] for k in row.keys() if k != "embedding_json"}
    assert store._row_to_record(lexical, vectors, embedding_col=False).embedding == [3.0, 4.0]
    assert store._row_to_record(lexical, None, embedding_col=False).embedding is None
    with pytest.raises(IndexError, match="the row has no column 'embedding_json'"):
        store._row_to_record(lexical)
    with pytest.raises(ValueError):
        store._row_to_record({**dict(row), "memory_type": "no such type"})
    with pytest.raises(TypeError, match=r"row\['content'\] must be a stored value .* got list"):
        store._row_to_record({**dict(row), "content": []})
