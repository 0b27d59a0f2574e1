"""RedisBackend against a private redis-server on loopback."""
import asyncio
import datetime as dt
import inspect
import os
import random
import sys
import textwrap
import uuid

import pytest

from quarlo.errors.memory import MemoryOperationError
from quarlo.memory.backend import MemoryBackend
from quarlo.memory.backend.factory import create_backend
from quarlo.memory.backend.redis import _SEPARATOR, RedisBackend, RedisConnectionError, RedisError
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import LifecycleState, MemoryType

from .conftest import make_record
from .servers import RedisServer, kill_writer_after

NUL = "\x00"


@pytest.fixture
def prefix():
    return f"q{uuid.uuid4().hex[:10]}:"


@pytest.fixture
async def store(redis_server, prefix):
    b = RedisBackend(redis_server.url, prefix)
    yield b
    await b.clear()
    await b.close()


async def raw(store, *args):
    client = await store._get_client()
    return await client.execute_command(*args)


def aged(id, tenant, seconds, ttl, **kw):
    return make_record(id, tenant, created_at=dt.datetime.now() - dt.timedelta(seconds=seconds), ttl=ttl, **kw)


# ---- construction, keys and client ----

async def test_construction_keys_and_client_lifecycle(redis_server):
    b = RedisBackend()
    assert b._prefix == "memory:" and b._url.startswith("redis://127.0.0.1:6379") and b._client is None
    assert str(inspect.signature(RedisBackend)) == "(url: str = 'redis://127.0.0.1:6379/0', prefix: str = 'memory:')"
    assert isinstance(b, MemoryBackend) and issubclass(RedisBackend, MemoryBackend)
    assert _SEPARATOR == NUL
    assert b._key("a", "t") == "memory:record:t" + NUL + "a"
    assert b._legacy_key("a", "t") == "memory:record:t:a"
    assert b._tenant_index_key("t") == "memory:tenant:t"
    assert b._key("", "") == "memory:record:" + NUL
    assert b._scan_patterns("a*[?]\\") == ("memory:record:*" + NUL + "a\\*\\[\\?\\]\\\\",
                                          "memory:record:*:a\\*\\[\\?\\]\\\\")
    assert RedisBackend._split_key("t" + NUL + "a") == ("t", "a")
    assert RedisBackend._split_key("t:x:a") == ("t", "x:a")
    assert RedisBackend._split_key("plain") == ("plain", "")
    with pytest.raises(ValueError, match="^tenant may not contain a NUL byte"):
        b._key("a" + NUL, "t" + NUL)
    with pytest.raises(ValueError, match="^record id may not contain a NUL byte"):
        b._key("a" + NUL, "t")
    for flag in ("supports_vector_search", "supports_feedback_persistence", "supports_policy_persistence",
                 "supports_ordered_query"):
        assert getattr(b, flag) is False
    with pytest.raises(NotImplementedError, match="^RedisBackend does not enumerate tenants"):
        await b.tenants()
    for name in ("put", "get", "get_batch", "delete", "query", "count", "entries", "delete_expired", "clear", "close"):
        assert inspect.iscoroutinefunction(getattr(RedisBackend, name)), name

    live = RedisBackend(redis_server.url, f"q{uuid.uuid4().hex[:8]}:")
    await live.close()  # nothing to close
    assert await live.count() == 0
    first = live._client
    assert first is not None
    await live.count("t")
    assert live._client == first
    await live.close()
    await live.close()
    assert live._client is None
    assert await live.count("t") == 0 and live._client is not None and live._client != first
    await live.close()


async def test_bad_url_and_unreachable_server():
    bad = RedisBackend("http://example.invalid")
    with pytest.raises(ValueError, match="unsupported scheme"):
        await bad.count()
    assert bad._client is None
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    down = RedisBackend(f"redis://127.0.0.1:{port}/0")
    with pytest.raises(RedisConnectionError) as info:
        await down.count("t")
    assert isinstance(info.value, ConnectionError) and isinstance(info.value, RedisError)


async def test_factory_builds_the_store(redis_server):
    b = create_backend("redis", redis_server.url, {"prefix": "p:"})
    assert isinstance(b, RedisBackend) and b._url == redis_server.url and b._prefix == "p:"
    with pytest.raises(MemoryOperationError) as info:
        create_backend("redis", redis_server.url, {"bogus": 1})
    assert info.value.code == "MEMORY_BACKEND_INVALID_OPTIONS"


# ---- hash encoding ----

def test_serialize_absent_optionals_and_round_trip():
    b = RedisBackend()
    r = make_record("a", "t")
    enc = b._serialize(r)
    assert list(enc) == list(MemoryRecord.__match_args__) and len(enc) == 35
    assert all(isinstance(v, str) for v in enc.values())
    for name in ("session_id", "ttl", "previous_version", "accessed_at", "expires_at", "archived_at", "deleted_at"):
        assert enc[name] == "", name
    assert enc["embedding"] == "null" and enc["is_confirmed"] == "False" and enc["lifecycle"] == "created"
    assert b._deserialize(enc) == r

    aware = dt.datetime(2024, 1, 2, 3, 4, 5, tzinfo=dt.timezone.utc)
    full = make_record("b", "t", created_at=dt.datetime(2024, 1, 2, 3, 4, 5), updated_at=aware,
                       metadata={"k": [1, 2.5, None], 1: "x", "é": "✓"}, tags=["x"], session_id="s",
                       source_reliability=1e-05, importance_score=0.1, embedding=[0.5, -1.0], ttl=0,
                       lifecycle=LifecycleState.ARCHIVED, previous_version="3", accessed_at=aware, is_deleted=True)
    enc = b._serialize(full)
    assert enc["created_at"] == "2024-01-02T03:04:05" and enc["updated_at"] == "2024-01-02T03:04:05+00:00"
    assert enc["source_reliability"] == "1e-05" and enc["importance_score"] == "0.1" and enc["ttl"] == "0"
    assert enc["metadata"] == '{"k": [1, 2.5, null], "1": "x", "\\u00e9": "\\u2713"}'
    assert enc["embedding"] == "[0.5, -1.0]" and enc["is_deleted"] == "True" and enc["previous_version"] == "3"
    back = b._deserialize(enc)
    assert back.updated_at == aware and back.updated_at.tzinfo is not None and back.created_at.tzinfo is None
    assert back.metadata == {"k": [1, 2.5, None], "1": "x", "é": "✓"} and back.ttl == 0 and back.previous_version == "3"


def test_deserialize_defaults_flags_and_failures():
    b = RedisBackend()
    minimal = {"id": "a", "content": "c", "memory_type": "fact", "tenant": "t", "version": "7",
               "created_at": "2024-01-01T00:00:00", "updated_at": "2024-01-01T00:00:00", "unknown": "x"}
    r = b._deserialize(minimal)
    assert (r.metadata, r.tags, r.related_to, r.category, r.source_reliability, r.quality_score) == ({}, [], [], "", 0.5, 0.0)
    assert r.lifecycle is LifecycleState.CREATED and r.memory_type is MemoryType.FACT and r.version == 7
    assert r.session_id is None and r.embedding is None and r.ttl is None and r.deleted_at is None
    for text in ("true", "1", "TRUE", ""):
        assert b._deserialize({**minimal, "is_confirmed": text}).is_confirmed is False
    assert b._deserialize({**minimal, "is_confirmed": "True"}).is_confirmed is True
    assert b._deserialize({**minimal, "session_id": "", "ttl": ""}).session_id is None
    with pytest.raises(KeyError, match="created_at"):
        b._deserialize({k: v for k, v in minimal.items() if k != "created_at"})
    for field, text in [("metadata", ""), ("tags", ""), ("embedding", ""), ("version", "7.0"), ("ttl", "1.5"),
                        ("lifecycle", "Created"), ("memory_type", "Fact"), ("importance_score", ""),
                        ("created_at", "yesterday")]:
        with pytest.raises(ValueError):
            b._deserialize({**minimal, field: text})


def test_serialize_refuses_wrong_kinds():
    b = RedisBackend()
    with pytest.raises(TypeError, match="tenant must be str"):
        b._serialize(make_record("a", None))
    with pytest.raises(TypeError):
        b._serialize(make_record("a", "t", metadata={"x": object()}))
    with pytest.raises(ValueError):
        b._serialize(make_record("a", "t", memory_type="nonsense"))


@pytest.mark.parametrize("field, value, expected", [("version", "3", "int"), ("importance_score", "0.5", "float"),
                                                    ("source_reliability", None, "float")])
def test_serialize_refuses_a_number_field_of_no_number_by_name(field, value, expected):
    with pytest.raises(TypeError, match=rf"^MemoryRecord\.{field} must be {expected}, not "):
        RedisBackend()._serialize(make_record("a", "t", **{field: value}))


# ---- writes ----

async def test_put_twice_ttl_and_index(store):
    r = make_record("a", "t", ttl=60)
    await store.put(r)
    r.content = "second"
    r.ttl = None
    await store.put(r)
    key = store._key("a", "t")
    assert await raw(store, "HGET", key, "content") == "second"
    assert await raw(store, "SMEMBERS", store._tenant_index_key("t")) == ["a"]
    assert 0 < await raw(store, "TTL", key) <= 60  # the first put's expiry stays
    assert await raw(store, "TTL", store._tenant_index_key("t")) == -1
    await store.put(make_record("z", "t", ttl=0))
    assert await raw(store, "TTL", store._key("z", "t")) == -1
    await store.put(make_record("neg", "t", ttl=-1))
    assert await raw(store, "EXISTS", store._key("neg", "t")) == 0
    assert len(await raw(store, "SMEMBERS", store._tenant_index_key("t"))) == 3  # the id stays in the set
    assert await store.count("t") == 1  # but "z" (ttl 0) has expired and "neg" has no hash: neither counts


async def test_put_with_nul_writes_nothing(store, prefix):
    with pytest.raises(ValueError, match="^tenant may not contain"):
        await store.put(make_record("a", "t" + NUL))
    with pytest.raises(ValueError, match="^record id may not contain"):
        await store.put(make_record("a" + NUL, "t"))
    assert await raw(store, "KEYS", prefix + "*") == []


async def test_legacy_layout_read_replaced_and_cleared(store):
    legacy = store._serialize(make_record("a", "t", content="old"))
    await raw(store, "HSET", store._legacy_key("a", "t"), *[x for kv in legacy.items() for x in kv])
    # A legacy key that reads as tenant "t" but holds tenant "t:x"'s record ("t:x" + ":" + "b").
    other = store._serialize(make_record("b", "t:x", content="other tenant"))
    await raw(store, "HSET", store._legacy_key("x:b", "t"), *[x for kv in other.items() for x in kv])
    assert (await store.get("a", "t")).content == "old"
    assert await store.get("x:b", "t") is None
    assert await store.get("a", "u") is None
    assert sorted(r.content for r in await store.entries()) == ["old"]
    assert [r.content for r in await store.entries(tenant="t:x")] == []  # not in an index set
    await store.put(make_record("a", "t", content="new"))
    assert await raw(store, "EXISTS", store._legacy_key("a", "t")) == 0
    assert (await store.get("a", "t")).content == "new"
    await store.put(make_record("x:b", "t", content="t's own"))
    assert await raw(store, "EXISTS", store._legacy_key("x:b", "t")) == 1  # another tenant's hash stays


async def test_get_and_delete_without_tenant_refuse_ambiguous_ids(store):
    await store.put(make_record("same", "a"))
    await store.put(make_record("same", "b"))
    await store.put(make_record("solo", "a"))
    with pytest.raises(MemoryOperationError) as info:
        await store.get("same")
    assert info.value.code == "MEMORY_AMBIGUOUS_ID" and "'same'" in info.value.message
    with pytest.raises(MemoryOperationError):
        await store.delete("same")
    assert await store.count("a") == 2 and await store.count("b") == 1
    assert (await store.get("solo")).tenant == "a"
    assert await store.delete("solo") is True and await store.delete("solo") is False
    assert await store.delete("same", "b") is True
    assert await store.get("same") is not None


async def test_delete_with_tenant(store):
    await store.put(make_record("a", "t"))
    assert await store.delete("a", "u") is False
    assert await store.delete("a", "t") is True
    assert await store.delete("a", "t") is False
    assert await store.count("t") == 0
    await store.put(make_record("gone", "t"))
    await raw(store, "DEL", store._key("gone", "t"))  # as if the server had expired it
    assert await store.delete("gone", "t") is False
    assert await store.count("t") == 0  # the id stays in the set, but with no hash it is not counted
    with pytest.raises(ValueError, match="^tenant may not contain"):
        await store.delete("a", "t" + NUL)


async def test_expiry_reads_and_sweep(store):
    await store.put(aged("old", "a", 61, 60))
    await store.put(aged("young", "a", 59, 60))
    await store.put(make_record("forever", "a"))
    await store.put(aged("zero", "b", 1, 0))
    await store.put(aged("old", "b", 1, 60))  # same id, other tenant, live
    aware_old = dt.datetime.now(dt.timezone.utc) - dt.timedelta(seconds=61)
    await store.put(make_record("aware", "b", created_at=aware_old, ttl=60))
    assert await store.get("aware", "b") is None
    assert await store.get("old", "a") is None
    assert await raw(store, "EXISTS", store._key("old", "a")) == 1
    assert sorted(r.id for r in await store.query(tenant="a")) == ["forever", "young"]
    assert sorted((r.tenant, r.id) for r in await store.get_batch(["old"])) == [("b", "old")]
    assert len(await store.entries(tenant="a")) == 3 and await store.count("a") == 2
    assert await store.delete_expired("b") == 2
    assert await store.delete_expired() == 1
    assert sorted((r.tenant, r.id) for r in await store.entries()) == [("a", "forever"), ("a", "young"), ("b", "old")]


async def test_get_batch(store):
    await store.put(make_record("x", "a"))
    await store.put(make_record("x", "b"))
    await store.put(make_record("y", "a"))
    got = await store.get_batch(["x", "y", "x", "missing"])
    assert [(r.tenant, r.id) for r in got[:2]] in ([("a", "x"), ("b", "x")], [("b", "x"), ("a", "x")])
    assert [r.id for r in got] == ["x", "x", "y", "x", "x"]
    assert await store.get_batch([]) == [] and await store.get_batch(["missing"]) == []


async def test_large_answers_read_back_whole_and_in_order(store):
    # Answers long enough to be made over several loop passes and freed on a worker: each record as
    # put, the first and last included (the server's set may list its ids in another order from one
    # call to the next).
    kinds = [MemoryType.FACT, MemoryType.EVENT]
    put = [make_record("r%d" % i, "t", content="note %d" % i, memory_type=kinds[i % 2], tags=["k%d" % i],
                       metadata={"n": i}, ttl=None if i % 3 else 3600) for i in range(1500)]
    put += [aged("gone%d" % i, "t", 120, 60) for i in range(300)]
    for i in range(0, len(put), 300):
        await asyncio.gather(*[store.put(r) for r in put[i:i + 300]])
    live = {r.id: r for r in put[:1500]}

    def same(got):
        return [(r.id, r.content, r.memory_type, r.tags, r.metadata, r.ttl) for r in got]

    entries = await store.entries(tenant="t")
    assert sorted(r.id for r in entries) == sorted(r.id for r in put)
    assert sorted(same(r for r in entries if r.id in live)) == sorted(same(live.values()))
    query = await store.query(tenant="t", types=[MemoryType.EVENT])
    assert sorted(same(query)) == sorted(same(r for r in live.values() if r.memory_type == MemoryType.EVENT))
    capped = [r.id for r in await store.query(tenant="t", limit=700)]
    assert len(capped) == len(set(capped)) == 700 and set(capped) <= set(live)
    ids = ["r%d" % i for i in range(1499, -1, -1)] + ["r0", "missing", "gone1"]
    assert same(await store.get_batch(ids)) == same([live[i] for i in ids[:-2]])
    assert await store.count("t") == 1500
    assert sorted(await raw(store, "SMEMBERS", store._prefix + "tenant:t")) == sorted(r.id for r in put)
    scanned = await raw(store, "SSCAN", store._prefix + "tenant:t", "0", "COUNT", "5000")
    assert scanned[0] == "0" and sorted(scanned[1]) == sorted(r.id for r in put)
    assert await store.delete_expired("t") == 300 and await store.count("t") == 1500


async def test_glob_characters_in_ids_match_literally(store):
    await store.put(make_record("*", "t"))
    await store.put(make_record("abc", "t"))
    assert [r.id for r in await store.get_batch(["*"])] == ["*"]
    assert (await store.get("*")).id == "*"
    assert await store.delete("*") is True
    assert (await store.get("abc")).id == "abc"


async def test_query_filters(store):
    base = dt.datetime(2024, 5, 1, 12, 0, 0)
    for i, kind in enumerate([MemoryType.FACT, MemoryType.EVENT, MemoryType.FACT]):
        await store.put(make_record(f"r{i}", "t", created_at=base + dt.timedelta(days=i), memory_type=kind))
    await store.put(make_record("recent", "t", memory_type=MemoryType.EVENT))
    await store.put(make_record("aware", "t", created_at=dt.datetime.now(dt.timezone.utc)))

    async def ids(**kw):
        return sorted(r.id for r in await store.query(tenant="t", **kw))

    assert await ids() == ["aware", "r0", "r1", "r2", "recent"]
    assert await ids(types=[]) == await ids()
    assert await ids(types=[MemoryType.EVENT]) == ["r1", "recent"]
    assert await ids(types=["event"]) == ["r1", "recent"]
    assert await ids(after="2024-05-02T12:00:00", before="2024-05-03T12:00:00") == ["r1", "r2"]
    assert await ids(after="2024-05-02T10:00:00Z", before="2024-05-02") == []
    assert await ids(after="not a date", before="") == await ids()
    assert await ids(within_days=1) == ["aware", "recent"]
    assert await ids(within_days=0) == await ids()
    assert await store.query(tenant="t", limit=0) == []
    assert len(await store.query(tenant="t", limit=2)) == 2 and len(await store.query(tenant="t", limit=50)) == 5
    assert await store.query(tenant="nobody") == [] and await store.count("nobody") == 0
    assert await store.query_candidates(tenant="t", types=[MemoryType.FACT], limit=10) == await store.query(
        tenant="t", types=[MemoryType.FACT], limit=10)


async def test_tenants_never_cross(store):
    for tenant in ("a", "b"):
        for user in ("u1", "u2"):
            for rid in ("r1", "r2"):
                await store.put(make_record(f"{user}-{rid}", tenant, user_id=user, content=f"{tenant}/{user}/{rid}"))
    for tenant in ("a", "b"):
        assert await store.count(tenant) == 4
        assert {r.tenant for r in await store.entries(tenant=tenant)} == {tenant}
        assert {r.tenant for r in await store.query(tenant=tenant)} == {tenant}
        assert (await store.get("u1-r1", tenant)).content == f"{tenant}/u1/r1"
    assert await store.delete("u1-r1", "a") is True
    assert (await store.get("u1-r1", "b")) is not None
    assert await store.clear("a") == 3
    assert await store.count("a") == 0 and await store.count("b") == 4
    assert len(await store.entries()) == 4


async def test_clear(store, prefix, redis_server):
    for rid in ("a", "b", "c"):
        await store.put(make_record(rid, "t"))
    await raw(store, "SET", "outside-" + prefix, "keep")
    stray = store._serialize(make_record("stray", "t"))
    await raw(store, "HSET", store._key("stray", "t"), *[x for kv in stray.items() for x in kv])
    assert await store.clear("missing") == 0
    assert await store.clear("t") == 3
    assert await raw(store, "EXISTS", store._key("stray", "t")) == 1  # not in the index set
    for rid in ("a", "b", "c"):
        await store.put(make_record(rid, "u"))
    assert await store.clear() == 5  # three hashes, the stray hash, one index set
    assert await store.clear() == 0
    assert await raw(store, "GET", "outside-" + prefix) == "keep"
    await raw(store, "DEL", "outside-" + prefix)
    unprefixed = RedisBackend(redis_server.url, "")
    with pytest.raises(ValueError, match="non-empty key prefix"):
        await unprefixed.clear()
    await unprefixed.close()
    assert await raw(store, "DBSIZE") >= 0


async def test_count_without_tenant_counts_both_layouts(store):
    r = make_record("a", "t")
    await store.put(r)
    enc = store._serialize(r)
    await raw(store, "HSET", store._legacy_key("a", "t"), *[x for kv in enc.items() for x in kv])
    assert await store.count() == 2 and await store.count("t") == 1


async def test_malformed_hash_fails_the_read(store):
    await store.put(make_record("a", "t"))
    await raw(store, "HSET", store._key("a", "t"), "version", "7.0")
    with pytest.raises(ValueError):
        await store.get("a", "t")
    with pytest.raises(ValueError):
        await store.entries(tenant="t")


async def test_concurrent_operations_share_one_client(store):
    await asyncio.gather(*(store.put(make_record(f"r{i}", "t")) for i in range(40)))
    got = await asyncio.gather(*(store.get(f"r{i}", "t") for i in range(40)))
    assert [r.id for r in got] == [f"r{i}" for i in range(40)]


WRITER = textwrap.dedent("""
    import asyncio, datetime as dt, sys
    from quarlo.memory.backend.redis import RedisBackend
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType

    async def main():
        b = RedisBackend(sys.argv[1], sys.argv[2])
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


async def test_acknowledged_writes_survive_a_killed_writer(tmp_path):
    server = RedisServer(appendfsync="always")
    try:
        prefix = "durable:"
        rng = random.Random(7)
        env = dict(os.environ)
        acknowledged = []
        for _ in range(3):
            acknowledged.append(kill_writer_after(
                [sys.executable, "-c", WRITER, server.url, prefix + f"{len(acknowledged)}:"],
                rng.randint(5, 40), env=env))
        b = RedisBackend(server.url, prefix + "0:")
        assert sum(map(len, acknowledged)) > 10, "the writer acknowledged too little before it was killed"
        for n, acks in enumerate(acknowledged):
            b = RedisBackend(server.url, prefix + f"{n}:")
            got = await b.get_batch(acks)
            assert sorted(r.id for r in got) == sorted(acks)
            await b.close()
    finally:
        server.stop()


async def test_private_readers(store):
    client = await store._get_client()
    await store.put(make_record("a", "t1"))
    await store.put(make_record("a", "t2"))
    keys = await store._keys_for_id(client, "a")
    assert sorted(keys) == sorted([store._key("a", "t1"), store._key("a", "t2")])
    assert (await store._read_hash(client, "a", "t1"))["tenant"] == "t1"
    assert await store._read_hash(client, "a", "t3") is None
