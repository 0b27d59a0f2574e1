"""PostgresBackend against a private PostgreSQL 15 server on loopback (pgvector replaced by a stand-in
extension of the test server: a text-backed `vector` type with a `<=>` cosine-distance operator)."""
import asyncio
import datetime as dt
import inspect
import json
import math
import os
import random
import socket
import sys
import textwrap

import pytest
from package_copy import MAPPED, package_copy, run_child

from quarlo.errors.memory import MemoryOperationError
from quarlo.memory.backend import MemoryBackend
from quarlo.memory.backend.factory import create_backend
from quarlo.memory.backend.postgres import PostgresBackend, PostgresError, _vector_literal
from quarlo.memory.feedback import Feedback, FeedbackType
from quarlo.memory.types import LifecycleState, MemoryType

from .conftest import make_record
from .servers import PostgresServer, kill_writer_after

BASE = dt.datetime(2024, 5, 1, 12, 0, 0)


@pytest.fixture
def dsn(postgres_server):
    return postgres_server.dsn(postgres_server.new_schema())


@pytest.fixture
async def store(dsn):
    b = PostgresBackend(dsn)
    yield b
    await b.close()


@pytest.fixture
async def vstore(dsn):
    b = PostgresBackend(dsn, enable_pgvector=True, vector_size=3)
    yield b
    await b.close()


async def sql(store, text, *args):
    pool = await store._get_pool()
    return (await pool.fetch(text, *args))[1]


def aged(id, tenant, seconds, ttl, **kw):
    return make_record(id, tenant, created_at=dt.datetime.now() - dt.timedelta(seconds=seconds), ttl=ttl, **kw)


# ---- construction, pool and schema ----

async def test_construction_flags_and_lazy_pool(dsn):
    assert str(inspect.signature(PostgresBackend)) == "(dsn: str, enable_pgvector: bool = False, vector_size: int = 768)"
    b = PostgresBackend(dsn)
    assert isinstance(b, MemoryBackend) and b._pool is None and b._vector_size == 768
    assert b.supports_vector_search is False
    assert b.supports_ordered_query and b.supports_feedback_persistence and b.supports_policy_persistence
    assert PostgresBackend(dsn, True).supports_vector_search is True
    with pytest.raises(TypeError, match="vector_size"):
        PostgresBackend(dsn, vector_size="768")
    await b.close()
    assert await b.count() == 0
    first = b._pool
    assert first is not None
    await b.close()
    await b.close()
    assert b._pool is None
    assert await b.count() == 0 and b._pool != first
    await b.close()


async def test_unreachable_server_fails_at_first_use_and_retries():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    b = PostgresBackend(f"postgresql://postgres@127.0.0.1:{port}/x?connect_timeout=2")
    for _ in range(2):
        with pytest.raises(PostgresError, match="cannot connect") as info:
            await b.count()
        assert info.value.sqlstate == "08001" and b._pool is None  # sqlclient_unable_to_establish_sqlconnection


# A fresh interpreter that opens a PostgresBackend on the DSN it is given, counts its records twice
# and reports the results and the shared objects mapped before and after.
DRIVER_CHILD = MAPPED + """
import asyncio, json, sys
from quarlo.memory.backend.postgres import PostgresBackend
async def main():
    store = PostgresBackend(sys.argv[1])
    before = sorted(mapped())
    results = []
    for _ in range(2):
        try:
            results.append(["count", await store.count()])
        except ImportError as e:
            results.append(["ImportError", str(e)])
    await store.close()
    return {"results": results, "before": before, "after": sorted(mapped())}
print(json.dumps(asyncio.run(main())))
"""


def libpq_mapped(names):
    return any(n.startswith(("libpq.", "libquarlo-pg")) for n in names)


def test_an_empty_pool_handle_refuses_a_statement_before_any_reaches_the_driver():
    out = json.loads(run_child(MAPPED + """
import asyncio, json
from quarlo.memory.backend.postgres import _PostgresPool
async def main():
    pool = _PostgresPool()
    try:
        await pool.fetch("select 1")
    except RuntimeError as e:
        return [str(e), pool == _PostgresPool(), sorted(mapped())]
print(json.dumps(asyncio.run(main())))
"""))
    assert out[:2] == ["this PostgreSQL pool is closed", True]
    assert not libpq_mapped(out[2])


def test_driver_is_mapped_on_the_first_connection(dsn):
    out = json.loads(run_child(DRIVER_CHILD, dsn))
    assert out["results"] == [["count", 0]] * 2
    assert not libpq_mapped(out["before"]) and libpq_mapped(out["after"])


def test_a_missing_driver_fails_each_operation_with_an_import_error_naming_it(tmp_path):
    root = package_copy(tmp_path / "site", {"libquarlo-pdf.so": "libquarlo-pdf.so"})
    # The server is never reached: the driver is opened before the first connection.
    out = json.loads(run_child(DRIVER_CHILD, "postgresql://postgres@127.0.0.1:1/x", path=root))
    for kind, message in out["results"]:
        assert kind == "ImportError"
        assert message.startswith(f"quarlo cannot load its PostgreSQL driver ({root}/quarlo.libs/libquarlo-pg.so)")
        assert "cannot open shared object file" in message and "reinstall quarlo" in message
    assert not libpq_mapped(out["after"])


async def test_schema_is_created_once_and_idempotent(vstore, dsn):
    await vstore.count()
    tables = await sql(vstore, "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
                               "ORDER BY 1")
    assert [t["table_name"] for t in tables] == ["memory_feedback", "memory_records", "memory_scoring_policy"]
    cols = await sql(vstore, "SELECT column_name, format_type(atttypid, atttypmod) AS type FROM "
                             "information_schema.columns c JOIN pg_attribute a ON a.attname = c.column_name AND "
                             "a.attrelid = 'memory_records'::regclass WHERE table_schema = current_schema() AND "
                             "table_name = 'memory_records' ORDER BY ordinal_position")
    assert len(cols) == 36 and cols[0]["column_name"] == "id" and cols[34]["column_name"] == "is_deleted"
    assert cols[35]["column_name"] == "embedding" and cols[35]["type"] == "vector(3)"
    indexes = await sql(vstore, "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() ORDER BY 1")
    assert {"idx_tenant", "idx_memory_type", "idx_created_at", "idx_feedback_tenant_result",
            "memory_records_pkey"} <= {i["indexname"] for i in indexes}
    pk = await sql(vstore, "SELECT pg_get_constraintdef(oid) AS d FROM pg_constraint WHERE conname = "
                           "'memory_records_pkey' AND connamespace = current_schema()::regnamespace")
    assert pk[0]["d"] == "PRIMARY KEY (tenant, id)"
    await vstore.put(make_record("a", "t", embedding=[1.0, 0.0, 0.0]))
    again = PostgresBackend(dsn, enable_pgvector=True, vector_size=5)  # an existing column is left alone
    assert await again.count() == 1
    assert (await sql(again, "SELECT format_type(atttypid, atttypmod) AS t FROM pg_attribute WHERE attrelid = "
                             "'memory_records'::regclass AND attname = 'embedding'"))[0]["t"] == "vector(3)"
    await again._ensure_table()
    await again.close()


async def test_single_column_primary_key_is_migrated(store, dsn):
    await store.put(make_record("a", "t1", content="kept"))
    await sql(store, "ALTER TABLE memory_records DROP CONSTRAINT memory_records_pkey")
    await sql(store, "ALTER TABLE memory_records ADD CONSTRAINT memory_records_pkey PRIMARY KEY (id)")
    await store.close()
    await store.count()  # a new pool runs the set-up again
    pk = await sql(store, "SELECT pg_get_constraintdef(oid) AS d FROM pg_constraint WHERE conname = "
                          "'memory_records_pkey' AND connamespace = current_schema()::regnamespace")
    assert pk[0]["d"] == "PRIMARY KEY (tenant, id)"
    assert (await store.get("a", "t1")).content == "kept"
    await store.put(make_record("a", "t2"))
    assert await store.count() == 2


async def test_pgvector_unavailable_fails_the_set_up_once(postgres_server):
    schema = postgres_server.new_schema(db="quarlo_noext", owner="limited")
    b = PostgresBackend(postgres_server.dsn(schema, db="quarlo_noext", user="limited"), enable_pgvector=True)
    with pytest.raises(RuntimeError) as info:
        await b.count()
    assert str(info.value).startswith("pgvector requested but the 'vector' extension could not be enabled: ")
    assert str(info.value).endswith(". Install pgvector on the PostgreSQL server or construct PostgresBackend with "
                                    "enable_pgvector=False.")
    assert isinstance(info.value.__cause__, PostgresError) and str(info.value.__cause__) in str(info.value)
    assert len(info.value.__cause__.sqlstate) == 5  # the server's refusal, with its code
    assert b._pool is not None and await b.count() == 0  # the tables exist; the set-up does not run again
    cols = await sql(b, "SELECT 1 FROM pg_attribute WHERE attrelid = 'memory_records'::regclass AND attname = "
                        "'embedding'")
    assert cols == []
    await b.close()


async def test_factory_builds_the_store(dsn):
    b = create_backend("postgres", dsn, {"enable_pgvector": True, "vector_size": 3})
    assert isinstance(b, PostgresBackend) and b._dsn == dsn and b.supports_vector_search and b._vector_size == 3


# ---- record rows ----

async def test_row_round_trip_and_upsert(store):
    aware = dt.datetime(2024, 1, 2, 3, 4, 5, tzinfo=dt.timezone.utc)
    full = make_record("a", "t", created_at=BASE, updated_at=BASE, metadata={"k": [1, 2.5, None], "é": "✓"},
                       tags=["x"], session_id="", source_reliability=0.0, importance_score=0.25, embedding=[0.5, -1.0],
                       ttl=0, lifecycle=LifecycleState.ARCHIVED, previous_version="", accessed_at=BASE,
                       is_deleted=True, related_to=None)
    await store.put(full)
    (back,) = await store.entries(tenant="t")  # ttl 0: expired for get, still listed
    full.related_to = None
    assert back == full
    row = (await sql(store, "SELECT session_id, related_to_json::text AS r, embedding_json::text AS e FROM "
                            "memory_records"))[0]
    assert row == {"session_id": "", "r": "null", "e": "[0.5, -1.0]"}
    second = make_record("a", "t", content="second", version=2, created_at=BASE + dt.timedelta(days=1),
                         updated_at=aware, embedding=[])
    await store.put(second)
    back = await store.get("a", "t")
    assert await store.count() == 1 and back.content == "second" and back.version == 2 and back.embedding is None
    assert back.created_at == BASE + dt.timedelta(days=1)
    assert back.updated_at == aware.astimezone().replace(tzinfo=None)  # stored as local time without zone


async def test_row_decoding_defaults_and_failures(store):
    await store.put(make_record("a", "t"))
    await sql(store, "UPDATE memory_records SET category = NULL, tags_json = NULL, source_reliability = NULL, "
                     "importance_score = NULL, is_confirmed = NULL, lifecycle = ''")
    r = await store.get("a", "t")
    assert (r.category, r.tags, r.source_reliability, r.importance_score, r.is_confirmed) == ("", [], 0.5, 0.0, False)
    assert r.lifecycle is LifecycleState.CREATED
    await sql(store, "UPDATE memory_records SET lifecycle = 'Created'")
    with pytest.raises(ValueError):
        await store.get("a", "t")
    row = (await sql(store, "SELECT * FROM memory_records"))[0]
    row["lifecycle"] = None
    row["memory_type"] = "Fact"
    with pytest.raises(ValueError):
        store._row_to_record(row)
    row["memory_type"] = "fact"
    assert store._row_to_record(row).lifecycle is LifecycleState.CREATED
    del row["ttl"]
    with pytest.raises(KeyError):
        store._row_to_record(row)


def test_vector_literal():
    assert _vector_literal([0.5, 1.0, 0.00001]) == "[0.5,1.0,1e-05]"
    assert _vector_literal([]) == "[]"
    with pytest.raises(ValueError, match=r"^embedding contains a non-finite component \(nan\); pgvector"):
        _vector_literal([1.0, float("nan"), float("inf")])


async def test_bad_values_write_nothing(vstore):
    for bad, error in [(make_record("a", "t", content="nul\x00byte"), ValueError),
                       (make_record("a", "t", metadata={"x": object()}), TypeError),
                       (make_record("a", "t", memory_type="fact"), TypeError),
                       (make_record("a", "t", embedding=[1.0, float("nan"), 0.0]), ValueError),
                       (make_record("a", None), PostgresError)]:
        with pytest.raises(error):
            await vstore.put(bad)
    assert await vstore.count() == 0


async def test_vector_is_written_with_its_row(vstore):
    await vstore.put(make_record("a", "t", content="first", embedding=[1.0, 0.0, 0.0]))
    assert (await sql(vstore, "SELECT embedding::text AS e FROM memory_records"))[0]["e"] == "[1.0,0.0,0.0]"
    await vstore.put(make_record("a", "t", content="no vector"))
    assert (await sql(vstore, "SELECT embedding::text AS e FROM memory_records"))[0]["e"] is None
    await sql(vstore, "ALTER TABLE memory_records ADD CONSTRAINT three CHECK (embedding IS NULL OR "
                      "array_length(translate(embedding::text, '[]', '{}')::float8[], 1) = 3)")
    with pytest.raises(PostgresError) as info:
        await vstore.put(make_record("a", "t", content="refused", embedding=[1.0, 0.0]))
    assert info.value.sqlstate == "23514"  # check_violation
    with pytest.raises(PostgresError):
        await vstore.put(make_record("b", "t", embedding=[1.0, 0.0]))
    assert (await vstore.get("a", "t")).content == "no vector"  # the row was not changed without its vector
    assert await vstore.get("b", "t") is None


# ---- reads ----

async def test_reads_and_expiry(store):
    await store.put(aged("old", "a", 61, 60))
    await store.put(make_record("live", "a"))
    await store.put(make_record("live", "b"))
    await store.put(aged("gone", "c", 61, 60))
    assert await store.get("missing") is None
    assert await store.get("old", "a") is None and await store.count("a") == 1  # expired rows are not counted
    assert await store.get("live", "c") is None
    with pytest.raises(MemoryOperationError) as info:
        await store.get("live")
    assert info.value.code == "MEMORY_AMBIGUOUS_ID"
    assert (await store.get("gone")) is None
    assert await store.get_batch([]) == []
    got = await store.get_batch(["live", "live", "old", "nope"])
    assert sorted(r.tenant for r in got) == ["a", "b"]
    assert len(await store.entries(tenant="a")) == 2 and len(await store.entries()) == 4
    assert await store.count() == 2
    assert await store.tenants() == ["a", "b", "c"]
    odd = 'x,"y\\{z} w'
    await store.put(make_record(odd, "a"))
    assert [r.id for r in await store.get_batch([odd, "live"]) if r.tenant == "a"] in ([odd, "live"], ["live", odd])


async def test_query(store):
    for i, kind in enumerate([MemoryType.FACT, MemoryType.EVENT, MemoryType.FACT]):
        await store.put(make_record(f"r{i}", "t", created_at=BASE + dt.timedelta(days=i), memory_type=kind))
    await store.put(make_record("recent", "t", memory_type=MemoryType.EVENT))
    await store.put(make_record("empty-tenant", ""))

    async def ids(**kw):
        return [r.id for r in await store.query(tenant="t", **kw)]

    assert await ids() == ["recent", "r2", "r1", "r0"]
    assert [r.id for r in await store.query()] == ["recent", "empty-tenant", "r2", "r1", "r0"] or \
        [r.id for r in await store.query()][2:] == ["r2", "r1", "r0"]
    assert await ids(types=[]) == await ids()
    assert await ids(types=[MemoryType.EVENT, MemoryType.EVENT]) == ["recent", "r1"]
    assert await ids(after="2024-05-02T12:00:00", before="2024-05-03T12:00:00") == ["r2", "r1"]
    offset = (BASE + dt.timedelta(days=1)).astimezone().astimezone(dt.timezone(dt.timedelta(hours=5)))
    assert await ids(after=offset.isoformat(), before="2024-05-02T12:00:00") == ["r1"]
    assert await ids(after="", before="not a date") == await ids()
    assert await ids(within_days=1) == ["recent"]
    assert await ids(within_days=0) == await ids()
    assert await ids(after="2024-05-01", within_days=1) == ["recent"]
    assert await store.query(tenant="t", limit=0) == []
    assert await ids(limit=2) == ["recent", "r2"]
    assert [r.id for r in await store.query(tenant="")] == ["empty-tenant"]
    with pytest.raises(ValueError, match=r"^limit must be an int >= 0 or None, not -1$"):
        await store.query(limit=-1)  # refused naming it, before the server sees it
    assert await store.query_candidates(tenant="t", limit=1) == await store.query(tenant="t", limit=1)


async def test_query_limit_applies_before_expiry(store):
    for i in range(6):
        await store.put(make_record(f"r{i}", "t", created_at=dt.datetime.now() - dt.timedelta(seconds=100 - i),
                                    ttl=10 if i >= 4 else None))
    assert [r.id for r in await store.query(tenant="t", limit=5)] == ["r3", "r2", "r1"]


# ---- deletion and expiry ----

async def test_delete(store):
    await store.put(make_record("a", "t1"))
    await store.put(make_record("a", "t2"))
    await store.put(aged("solo", "t1", 100, 10, is_deleted=True))
    assert await store.delete("missing") is False
    assert await store.delete("solo", "t2") is False
    with pytest.raises(MemoryOperationError) as info:
        await store.delete("a")
    assert info.value.code == "MEMORY_AMBIGUOUS_ID" and await store.count() == 2  # "solo" has expired
    assert await store.delete("solo") is True
    assert await store.delete("a", "t1") is True and await store.delete("a", "t1") is False
    assert await store.delete("a") is True and await store.count() == 0


async def test_clear_and_delete_expired(store):
    await store.put_feedback(Feedback(id="f", result_id="x", type=FeedbackType.RELEVANT), "t1")
    await store.put_scoring_policy("t1", {"w": 0.5})
    await store.put(aged("old", "t1", 61, 60))
    await store.put(aged("young", "t1", 59, 60))
    await store.put(aged("zero", "t2", 1, 0))
    await store.put(aged("old", "t2", 61, 60))
    await store.put(make_record("forever", "t2", expires_at=dt.datetime(2000, 1, 1)))
    assert await store.delete_expired("t1") == 1
    assert await store.delete_expired() == 2
    assert sorted((r.tenant, r.id) for r in await store.entries()) == [("t1", "young"), ("t2", "forever")]
    assert await store.clear("t1") == 1 and await store.clear("nobody") == 0
    assert await store.clear() == 1 and await store.clear() == 0
    assert len(await store.list_feedback("t1")) == 1 and await store.get_scoring_policy("t1") == {"w": 0.5}


async def test_tenants_never_cross(store):
    for tenant in ("a", "b"):
        for user in ("u1", "u2"):
            for rid in ("r1", "r2"):
                await store.put(make_record(f"{user}-{rid}", tenant, user_id=user, content=f"{tenant}/{user}/{rid}"))
    for tenant in ("a", "b"):
        assert await store.count(tenant) == 4
        assert {r.tenant for r in await store.entries(tenant=tenant)} == {tenant}
        assert {r.tenant for r in await store.query(tenant=tenant, limit=10)} == {tenant}
        assert (await store.get("u1-r1", tenant)).content == f"{tenant}/u1/r1"
    assert await store.delete("u1-r1", "a") is True and (await store.get("u1-r1", "b")) is not None
    assert await store.clear("a") == 3 and await store.count("b") == 4
    await store.put_feedback(Feedback(id="fa", result_id="u2-r2", type=FeedbackType.RELEVANT, user_id="u1"), "a")
    await store.put_feedback(Feedback(id="fb", result_id="u2-r2", type=FeedbackType.OUTDATED, user_id="u1"), "b")
    assert [f.id for f in await store.list_feedback("a", result_id="u2-r2", user="u1")] == ["fa"]
    await store.put_scoring_policy("a", {"w": 1})
    assert await store.get_scoring_policy("b") is None


# ---- vector search ----

async def test_search_requires_pgvector(store):
    with pytest.raises(RuntimeError, match=r"^PostgresBackend\.search requires pgvector; construct with "
                                           r"enable_pgvector=True \(and install the server extension\)\.$"):
        await store.search([1.0, 0.0, 0.0])
    assert store._pool is None


async def test_search(vstore):
    await vstore.put(make_record("x", "a", embedding=[1.0, 0.0, 0.0]))
    await vstore.put(make_record("xy", "a", embedding=[1.0, 1.0, 0.0], is_archived=True))
    await vstore.put(make_record("y", "b", embedding=[0.0, 1.0, 0.0]))
    await vstore.put(make_record("e", "", embedding=[0.0, 0.0, 1.0]))
    await vstore.put(make_record("none", "a"))

    async def ids(*args, **kw):
        return [r.id for r in await vstore.search(*args, **kw)]

    assert await ids([0.9, 0.1, 0.0]) == ["x", "xy", "y", "e"]
    assert await ids([0.9, 0.1, 0.0], "a") == ["x", "xy"]
    assert await ids([0.0, 0.0, 1.0], "") == ["e"]
    assert sorted(await ids([1.0, 0.0, 0.0], score_threshold=0.0)) == ["e", "x", "xy", "y"]
    assert await ids([1.0, 0.0, 0.0], score_threshold=0.5) == ["x", "xy"]
    assert await ids([1.0, 0.0, 0.0], score_threshold=0.75) == ["x"]
    assert sorted(await ids([1.0, 0.0, 0.0], score_threshold=-math.inf)) == ["e", "x", "xy", "y"]
    assert await ids([1.0, 0.0, 0.0], score_threshold=math.inf) == []
    assert await ids([1.0, 0.0, 0.0], score_threshold="0.75") == ["x"]  # a text is parsed as a decimal real
    assert await ids([1.0, 0.0, 0.0], limit=0) == []
    for bad in (float("nan"), float("inf"), float("-inf")):
        with pytest.raises(ValueError, match=rf"^embedding contains a non-finite component \({bad!r}\); pgvector "
                                             r"distance ordering requires finite floats$"):
            await vstore.search([0.5, bad, 0.0])
    with pytest.raises(ValueError, match=r"^embedding\[0\] is 1e\+39, which no similarity orders"):  # as on every store
        await vstore.search([1e39, 0.0, 0.0])
    await vstore.put(aged("x", "a", 61, 60, embedding=[1.0, 0.0, 0.0]))
    await vstore.put(aged("xy", "a", 61, 60, embedding=[1.0, 1.0, 0.0]))
    assert await ids([1.0, 0.0, 0.0], limit=2) == []  # the nearest are expired and dropped after the limit
    assert all(not hasattr(r, "score") for r in await vstore.search([0.0, 1.0, 0.0]))


# ---- feedback and scoring policy ----

async def test_feedback(store):
    fb = Feedback(id="f1", result_id="r1", type=FeedbackType.PARTIALLY_RELEVANT, comment="ok",
                  timestamp="2024-05-01T10:00:00", user_id="u", metadata={"n": 1, "é": [True, None], "m": {"k": 1.5}})
    await store.put_feedback(fb, "t")
    assert await store.list_feedback("t") == [fb]
    assert (await sql(store, "SELECT metadata_json FROM memory_feedback"))[0]["metadata_json"].startswith(
        '{"n": 1, "\\u00e9"')
    await store.put_feedback(Feedback(id="f1", result_id="other", type=FeedbackType.INCORRECT, comment="new",
                                      timestamp="2030-01-01T00:00:00", user_id="v"), "t2")
    (again,) = await store.list_feedback("t")
    assert (again.result_id, again.user_id, again.timestamp, again.type, again.comment, again.metadata) == (
        "r1", "u", "2024-05-01T10:00:00", FeedbackType.INCORRECT, "new", {})
    assert await store.list_feedback("t2") == []
    for i in (4, 2, 3, 1):
        await store.put_feedback(Feedback(id=f"g{i}", result_id="r2" if i % 2 else "r3", type=FeedbackType.RELEVANT,
                                          timestamp=f"2024-06-0{i}T00:00:00", user_id="u" if i < 3 else "w"), "t")
    assert [f.id for f in await store.list_feedback("t", limit=2)] == ["f1", "g1"]
    assert [f.id for f in await store.list_feedback("t", result_id="r2", user="w")] == ["g3"]
    assert await store.list_feedback("t", result_id="") == []
    assert await store.list_feedback(None) == []
    await sql(store, "UPDATE memory_feedback SET comment = NULL, user_id = NULL, metadata_json = '' WHERE id = 'g1'")
    g1 = [f for f in await store.list_feedback("t", result_id="r2") if f.id == "g1"][0]
    assert (g1.comment, g1.user_id, g1.metadata) == ("", "", {})
    await sql(store, "UPDATE memory_feedback SET type = 'Relevant' WHERE id = 'g1'")
    with pytest.raises(ValueError):
        await store.list_feedback("t")


async def test_scoring_policy(store):
    assert await store.get_scoring_policy("t") is None
    await store.put_scoring_policy("t", {"recency": 0.5})
    assert await store.get_scoring_policy("t") == {"recency": 0.5}
    await store.put_scoring_policy("t", {"recency": 0.25, "importance": 1})
    assert await store.get_scoring_policy("t") == {"recency": 0.25, "importance": 1}
    (row,) = await sql(store, "SELECT updated_at FROM memory_scoring_policy")
    stamp = dt.datetime.fromisoformat(row["updated_at"])
    assert stamp.tzinfo is None and abs((dt.datetime.now() - stamp).total_seconds()) < 60
    with pytest.raises(TypeError):
        await store.put_scoring_policy("t", {"bad": object()})


async def test_overlapping_first_uses_share_one_set_up(dsn):
    b = PostgresBackend(dsn)
    await asyncio.gather(*(b.put(make_record(f"r{i}", "t")) for i in range(20)))
    assert await b.count("t") == 20
    await b.close()


WRITER = textwrap.dedent("""
    import asyncio, datetime as dt, sys
    from quarlo.memory.backend.postgres import PostgresBackend
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType

    async def main():
        b = PostgresBackend(sys.argv[1])
        i = 0
        while True:
            now = dt.datetime.now()
            await b.put(MemoryRecord(id=f"r{i}", content="x" * 200, memory_type=MemoryType.FACT, tenant="t",
                                     version=1, metadata={"i": i}, created_at=now, updated_at=now))
            sys.stdout.write(f"r{i}\\n")
            sys.stdout.flush()
            i += 1

    asyncio.run(main())
""")


async def test_acknowledged_writes_survive_killed_writer_and_server(tmp_path):
    server = PostgresServer(fsync=True)
    try:
        rng = random.Random(11)
        acknowledged = []
        for n in range(2):
            dsn = server.dsn(server.new_schema())
            acks = kill_writer_after([sys.executable, "-c", WRITER, dsn], rng.randint(5, 40), env=dict(os.environ),
                                     after_kill=server.kill if n == 1 else None)  # n == 1: the server dies too
            acknowledged.append((dsn, acks))
        server.start()
        assert sum(len(a) for _, a in acknowledged) > 10
        for dsn, acks in acknowledged:
            b = PostgresBackend(dsn)
            got = await b.get_batch(acks)
            assert sorted(r.id for r in got) == sorted(acks)
            await b.close()
    finally:
        server.stop()


# ---- prepared statements ----

async def test_statements_stay_prepared_across_server_side_changes(store):
    await store.put(make_record("a", "t", created_at=BASE))
    assert [r.id for r in await store.query(tenant="t", limit=5)] == ["a"]
    # The table changes shape under the prepared SELECT *: the plan is made again, not refused.
    await sql(store, "ALTER TABLE memory_records ADD COLUMN extra TEXT")
    assert [r.id for r in await store.query(tenant="t", limit=5)] == ["a"]
    # Statements dropped on the server are prepared again on the same connection.
    await sql(store, "DEALLOCATE ALL")
    await store.put(make_record("b", "t", created_at=BASE + dt.timedelta(seconds=1)))
    assert [r.id for r in await store.query(tenant="t", limit=5)] == ["b", "a"]
    prepared = await sql(store, "SELECT count(*) AS n FROM pg_prepared_statements")
    assert prepared[0]["n"] >= 1


async def test_a_new_connection_prepares_its_statements_afresh(store, dsn):
    await store.put(make_record("a", "t"))
    assert len(await store.query(tenant="t")) == 1
    other = PostgresBackend(dsn)
    await sql(other, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                     "AND pid <> pg_backend_pid() AND backend_type = 'client backend'")
    await other.close()
    failures = 0
    for _ in range(3):  # the connection the server ended fails once; the next one is new
        try:
            await store.put(make_record("b", "t"))
            break
        except (PostgresError, MemoryOperationError):
            failures += 1
    assert failures <= 1
    assert sorted(r.id for r in await store.query(tenant="t")) == ["a", "b"]
