"""Single-record upserts and filtered queries per second of the server-backed memory stores, next to
the Python clients a user would pick and the servers' own benchmark tools, on the same private server
in the same run.

Fair peers (Python, what a user writing this store would use; Debian's python3-redis and
python3-psycopg2): redis-py and psycopg2, one connection, each doing the store's own round trips and
the same encoding and decoding work in plain Python, into a slotted dataclass of the record's 35
fields. Redis upsert: HGETALL of the older-layout key, then HSET of the 35 fields and SADD to the
tenant set in one MULTI/EXEC. Redis query: SMEMBERS of the tenant set, the hashes in one pipeline,
decoded and filtered (type, age, expiry) in the process, first 10 kept. PostgreSQL upsert: the same
INSERT ... ON CONFLICT statement with 35 parameters; query: the same filtered, newest-first SELECT
with LIMIT 10, rows decoded into records. Both sides' upserts send records built before the timed
loop. A reference row runs the psycopg2 peer through asyncio.to_thread, the hop quarlo makes so that
the loop is never held by the round trip. The check runs before the first round and after every
round: both sides give the same result (the stored hash, the same records, the PostgreSQL ones in
the same order).

Ceilings (C tools, kept from earlier releases): `redis-benchmark` (one client, no pipelining) sending
HSET of the 35 fields of a record and HGETALL of one record hash; `pgbench` (one client, prepared
statements) sending the upsert and the query as single statements, on tables of its own holding the
same records (so that its upserts never rewrite the rows the store's queries read). quarlo's figures include encoding
the record, the worker-thread hop and decoding the rows into MemoryRecord objects. Rounds alternate
between quarlo and the peers; each figure is the best round. The Redis query reads a tenant's 200
record hashes and filters them in the process, so its redis-benchmark figure is HGETALL/s divided by
200.
"""
import asyncio
import dataclasses
import datetime as dt
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "memory", "backend"))
from servers import PG_BIN, PostgresServer, RedisServer  # noqa: E402

from quarlo.memory.backend.postgres import PostgresBackend  # noqa: E402
from quarlo.memory.backend.redis import RedisBackend  # noqa: E402
from quarlo.memory.record import MemoryRecord  # noqa: E402
from quarlo.memory.types import MemoryType  # noqa: E402

import psycopg2  # noqa: E402
import psycopg2.extras  # noqa: E402
import redis  # noqa: E402

SECONDS = 1.0
ROUNDS = 3
RECORDS = 200


def record(i, tenant="bench"):
    now = dt.datetime.now() - dt.timedelta(minutes=i)
    kind = MemoryType.FACT if i % 2 else MemoryType.EVENT
    return MemoryRecord(id=f"r{i}", content=f"memory number {i} " * 8, memory_type=kind, tenant=tenant, version=1,
                        metadata={"i": i, "source": "bench"}, created_at=now, updated_at=now, tags=["a", "b"],
                        importance_score=0.5)


FIELDS = ["id", "content", "memory_type", "tenant", "version", "metadata", "created_at", "updated_at", "category",
          "tags", "user_id", "session_id", "source_id", "source_type", "source_reliability", "is_confirmed",
          "is_disputed", "related_to", "derived_from", "contradicts", "supports", "importance_score",
          "confidence_score", "quality_score", "embedding", "ttl", "lifecycle", "previous_version", "accessed_at",
          "expires_at", "archived_at", "deleted_at", "needs_review", "is_archived", "is_deleted"]
JSON = {"metadata", "tags", "related_to", "derived_from", "contradicts", "supports", "embedding"}
TIMES = {"created_at", "updated_at", "accessed_at", "expires_at", "archived_at", "deleted_at"}
REALS = {"source_reliability", "importance_score", "confidence_score", "quality_score"}
FLAGS = {"is_confirmed", "is_disputed", "needs_review", "is_archived", "is_deleted"}
INTS = {"version", "ttl"}
OPTIONAL_TEXT = {"session_id", "previous_version"}

PeerRecord = dataclasses.make_dataclass("PeerRecord", FIELDS, slots=True)


def peer_record(i, tenant="bench"):
    """The peer's own record: what record(i) holds, in a plain slotted dataclass."""
    now = dt.datetime.now() - dt.timedelta(minutes=i)
    values = dict(id=f"r{i}", content=f"memory number {i} " * 8, memory_type="fact" if i % 2 else "event",
                  tenant=tenant, version=1, metadata={"i": i, "source": "bench"}, created_at=now, updated_at=now,
                  category="", tags=["a", "b"], user_id="", session_id=None, source_id="", source_type="",
                  source_reliability=0.5, is_confirmed=False, is_disputed=False, related_to=[], derived_from=[],
                  contradicts=[], supports=[], importance_score=0.5, confidence_score=0.0, quality_score=0.0,
                  embedding=None, ttl=None, lifecycle="created", previous_version=None, accessed_at=None,
                  expires_at=None, archived_at=None, deleted_at=None, needs_review=False, is_archived=False,
                  is_deleted=False)
    return PeerRecord(**values)


def expired(rec):
    return rec.ttl is not None and (dt.datetime.now() - rec.created_at).total_seconds() > rec.ttl


# ---- Redis peer: redis-py ----

def encode_hash(rec):
    out = {}
    for name in FIELDS:
        v = getattr(rec, name)
        if name in JSON:
            out[name] = json.dumps(v)
        elif name in TIMES:
            out[name] = "" if v is None else v.isoformat()
        elif name in REALS:
            out[name] = repr(float(v))
        elif name in FLAGS:
            out[name] = "True" if v else "False"
        elif v is None:
            out[name] = ""
        else:
            out[name] = str(v)
    return out


def decode_hash(h):
    kw = {}
    for name in FIELDS:
        text = h.get(name, "")
        if name in JSON:
            kw[name] = json.loads(text) if text else ([] if name != "metadata" else {})
        elif name in TIMES:
            kw[name] = dt.datetime.fromisoformat(text) if text else None
        elif name in REALS:
            kw[name] = float(text) if text else 0.0
        elif name in FLAGS:
            kw[name] = text == "True"
        elif name in INTS:
            kw[name] = int(text) if text else None
        elif name in OPTIONAL_TEXT:
            kw[name] = text or None
        else:
            kw[name] = text
    return PeerRecord(**kw)


class RedisPeer:
    def __init__(self, url, prefix):
        self.r = redis.Redis.from_url(url, decode_responses=True)
        self.prefix = prefix

    def put(self, rec):
        key = f"{self.prefix}record:{rec.tenant}\0{rec.id}"
        self.r.hgetall(f"{self.prefix}record:{rec.tenant}:{rec.id}")  # the older-layout copy, as the store reads it
        p = self.r.pipeline(transaction=True)
        p.hset(key, mapping=encode_hash(rec))
        p.sadd(f"{self.prefix}tenant:{rec.tenant}", rec.id)
        p.execute()

    def query(self, tenant, types, within_days, limit):
        ids = self.r.smembers(f"{self.prefix}tenant:{tenant}")
        p = self.r.pipeline(transaction=False)
        for i in ids:
            p.hgetall(f"{self.prefix}record:{tenant}\0{i}")
        cutoff = dt.datetime.now() - dt.timedelta(days=within_days)
        out = []
        for h in p.execute():
            if len(out) >= limit:
                break
            if not h:
                continue
            rec = decode_hash(h)
            if expired(rec) or rec.memory_type not in types or rec.created_at < cutoff:
                continue
            out.append(rec)
        return out


# ---- PostgreSQL peer: psycopg2 ----

PG_COLUMNS = [f + "_json" if f in JSON else f for f in FIELDS]
PG_UPSERT = ("INSERT INTO memory_records (" + ", ".join(PG_COLUMNS) + ") VALUES (" +
             ", ".join("%s::jsonb" if f in JSON else "%s" for f in FIELDS) + ") ON CONFLICT (tenant, id) DO UPDATE SET " +
             ", ".join(f"{c} = EXCLUDED.{c}" for c in PG_COLUMNS[1:]))
PG_QUERY = ("SELECT * FROM memory_records WHERE tenant = %s AND memory_type IN %s AND created_at >= %s "
            "ORDER BY created_at DESC LIMIT %s")


class PostgresPeer:
    def __init__(self, dsn):
        self.conn = psycopg2.connect(dsn)
        self.conn.autocommit = True
        self.cur = self.conn.cursor(cursor_factory=psycopg2.extras.RealDictCursor)

    def put(self, rec):
        params = []
        for name in FIELDS:
            v = getattr(rec, name)
            if name in JSON:
                params.append(None if name == "embedding" and not v else json.dumps(v))
            else:
                params.append(v)
        self.cur.execute(PG_UPSERT, params)

    def query(self, tenant, types, within_days, limit):
        cutoff = dt.datetime.now() - dt.timedelta(days=within_days)
        self.cur.execute(PG_QUERY, (tenant, tuple(types), cutoff, limit))
        out = []
        for row in self.cur.fetchall():
            kw = {f: row[c] for f, c in zip(FIELDS, PG_COLUMNS)}
            for f in ("tags", "related_to", "derived_from", "contradicts", "supports"):
                kw[f] = kw[f] or []
            rec = PeerRecord(**kw)
            if not expired(rec):
                out.append(rec)
        return out

    def close(self):
        self.conn.close()


def same(records, peer_records):
    """quarlo's records and the peer's agree on every field the benchmark sets."""
    a = [(r.id, r.content, r.memory_type.value, r.version, r.metadata, r.tags, r.importance_score) for r in records]
    b = [(r.id, r.content, r.memory_type, r.version, r.metadata, r.tags, r.importance_score) for r in peer_records]
    assert len(a) > 0
    assert a == b, (a[:2], b[:2])


def sync_rate(op):
    n, t0 = 0, time.perf_counter()
    while time.perf_counter() - t0 < SECONDS:
        op(n)
        n += 1
    return n / (time.perf_counter() - t0)


async def rate(op):
    n, t0 = 0, time.perf_counter()
    while time.perf_counter() - t0 < SECONDS:
        await op(n)
        n += 1
    return n / (time.perf_counter() - t0)


def redis_benchmark(port, *command):
    out = subprocess.run(["redis-benchmark", "-p", str(port), "-c", "1", "-n", "20000", "-q", *command],
                         capture_output=True, text=True, check=True).stdout
    return float(re.findall(r"([\d.]+) requests per second", out)[-1])


def pgbench(server, schema, script):
    with tempfile.NamedTemporaryFile("w", suffix=".sql", delete=False) as fh:
        fh.write(script)
    env = dict(os.environ, PGOPTIONS=f"-csearch_path={schema}")
    out = subprocess.run([os.path.join(PG_BIN, "pgbench"), "-h", "127.0.0.1", "-p", str(server.port), "-U", "postgres",
                          "-n", "-M", "prepared", "-c", "1", "-T", str(int(SECONDS)), "-f", fh.name, "quarlo"],
                         capture_output=True, text=True, check=True, env=env).stdout
    os.unlink(fh.name)
    return float(re.search(r"tps = ([\d.]+)", out).group(1))


async def bench_redis():
    server = RedisServer()
    try:
        store = RedisBackend(server.url, "bench:")
        for i in range(RECORDS):
            await store.put(record(i))
        fields = [x for kv in store._serialize(record(1)).items() for x in kv]
        peer = RedisPeer(server.url, "peer:")
        for i in range(RECORDS):
            peer.put(peer_record(i))
        client = await store._get_client()

        async def check():
            # Same work, same output: the peer's hash is the store's, and both queries find the same records.
            ours = await client.execute_command("HGETALL", store._key("r1", "bench"))
            ours = dict(zip(ours[::2], ours[1::2]))
            theirs = peer.r.hgetall("peer:record:bench\0r1")
            assert ({k: v for k, v in ours.items() if k not in TIMES}
                    == {k: v for k, v in theirs.items() if k not in TIMES})
            got = await store.query(tenant="bench", types=[MemoryType.FACT], within_days=30, limit=RECORDS)
            same(sorted(got, key=lambda r: r.id),
                 sorted(peer.query("bench", ["fact"], 30, RECORDS), key=lambda r: r.id))
            got = await store.query(tenant="bench", types=[MemoryType.FACT], within_days=30, limit=10)
            assert len(got) == len(peer.query("bench", ["fact"], 30, 10)) == 10

        await check()
        best = {"upsert": 0.0, "py_upsert": 0.0, "peer_upsert": 0.0, "query": 0.0, "py_query": 0.0, "peer_get": 0.0}
        peer_records = [peer_record(i) for i in range(RECORDS)]
        records = [record(i) for i in range(RECORDS)]  # built before the timed loop, as the peer's are
        for _ in range(ROUNDS):
            best["upsert"] = max(best["upsert"], await rate(lambda n: store.put(records[n % RECORDS])))
            best["py_upsert"] = max(best["py_upsert"], sync_rate(lambda n: peer.put(peer_records[n % RECORDS])))
            best["peer_upsert"] = max(best["peer_upsert"], redis_benchmark(server.port, "HSET", "peer:h", *fields))
            best["query"] = max(best["query"], await rate(
                lambda n: store.query(tenant="bench", types=[MemoryType.FACT], within_days=30, limit=10)))
            best["py_query"] = max(best["py_query"], sync_rate(lambda n: peer.query("bench", ["fact"], 30, 10)))
            best["peer_get"] = max(best["peer_get"], redis_benchmark(server.port, "HGETALL", "peer:h"))
            await check()
        await store.close()
        peer.r.close()
        return best
    finally:
        server.stop()


async def bench_postgres():
    server = PostgresServer()
    try:
        schema = server.new_schema()
        store = PostgresBackend(server.dsn(schema))
        for i in range(RECORDS):
            await store.put(record(i))
        peer_schema = server.new_schema()
        maker = PostgresBackend(server.dsn(peer_schema))
        await maker.count()  # the same tables, made by the store's set-up
        await maker.close()
        peer = PostgresPeer(server.dsn(peer_schema))
        peer_records = [peer_record(i) for i in range(RECORDS)]
        for rec in peer_records:
            peer.put(rec)
        # pgbench gets tables of its own holding the same records: its upserts must not rewrite the
        # rows the store's queries read.
        tool_schema = server.new_schema()
        maker = PostgresBackend(server.dsn(tool_schema))
        await maker.count()
        await maker.close()
        tool_filler = PostgresPeer(server.dsn(tool_schema))
        for rec in peer_records:
            tool_filler.put(rec)
        tool_filler.close()

        async def check():
            got = await store.query(tenant="bench", types=[MemoryType.FACT], within_days=30, limit=10)
            same(got, peer.query("bench", ["fact"], 30, 10))

        await check()
        cols = [c.split()[0] for c in ("id content memory_type tenant version metadata_json created_at updated_at "
                                       "tags_json importance_score").split()]
        upsert = ("\\set i random(0, 199)\n"
                  f"INSERT INTO memory_records ({', '.join(cols)}) VALUES ('r' || :i, 'memory number', 'fact', 'bench', "
                  "1, '{\"i\": 1}'::jsonb, now(), now(), '[\"a\"]'::jsonb, 0.5) ON CONFLICT (tenant, id) DO UPDATE SET "
                  "content = EXCLUDED.content, metadata_json = EXCLUDED.metadata_json, updated_at = "
                  "EXCLUDED.updated_at;\n")
        query = ("SELECT * FROM memory_records WHERE tenant = 'bench' AND memory_type IN ('fact') AND created_at >= "
                 "now() - interval '30 days' ORDER BY created_at DESC LIMIT 10;\n")
        best = {"upsert": 0.0, "py_upsert": 0.0, "thread_upsert": 0.0, "peer_upsert": 0.0, "query": 0.0,
                "py_query": 0.0, "thread_query": 0.0, "peer_query": 0.0}
        records = [record(i) for i in range(RECORDS)]  # built before the timed loop, as the peer's are
        for _ in range(ROUNDS):
            best["upsert"] = max(best["upsert"], await rate(lambda n: store.put(records[n % RECORDS])))
            best["py_upsert"] = max(best["py_upsert"], sync_rate(lambda n: peer.put(peer_records[n % RECORDS])))
            best["thread_upsert"] = max(best["thread_upsert"], await rate(
                lambda n: asyncio.to_thread(peer.put, peer_records[n % RECORDS])))
            best["peer_upsert"] = max(best["peer_upsert"], pgbench(server, tool_schema, upsert))
            best["query"] = max(best["query"], await rate(
                lambda n: store.query(tenant="bench", types=[MemoryType.FACT], within_days=30, limit=10)))
            best["py_query"] = max(best["py_query"], sync_rate(lambda n: peer.query("bench", ["fact"], 30, 10)))
            best["thread_query"] = max(best["thread_query"], await rate(
                lambda n: asyncio.to_thread(peer.query, "bench", ["fact"], 30, 10)))
            best["peer_query"] = max(best["peer_query"], pgbench(server, tool_schema, query))
            await check()
        await store.close()
        peer.close()
        return best
    finally:
        server.stop()


def main():
    r = asyncio.run(bench_redis())
    p = asyncio.run(bench_postgres())
    print("Redis store (ops/s, best of %d rounds of %.0f s, one client; ratio = quarlo time / peer time):"
          % (ROUNDS, SECONDS))
    print(f"  upsert   quarlo put {r['upsert']:9.0f}   redis-py HGETALL + MULTI HSET/SADD {r['py_upsert']:9.0f}"
          f"   ratio {r['py_upsert'] / r['upsert']:.2f}")
    print(f"  query    quarlo query {r['query']:7.0f}   redis-py SMEMBERS + pipelined HGETALL {r['py_query']:7.0f}"
          f"   ratio {r['py_query'] / r['query']:.2f}")
    print("  ceilings (C tool; throughput ratio quarlo / tool, as printed before):")
    print(f"  upsert   quarlo put {r['upsert']:9.0f}   redis-benchmark HSET 35 fields {r['peer_upsert']:9.0f}"
          f"   ratio {r['upsert'] / r['peer_upsert']:.2f}")
    per_query = r["peer_get"] / RECORDS
    print(f"  query    quarlo query {r['query']:7.0f}   redis-benchmark HGETALL {r['peer_get']:9.0f}"
          f" (/{RECORDS} = {per_query:.0f})   ratio {r['query'] / per_query:.2f}")
    print("PostgreSQL store (ops/s, best of %d rounds of %.0f s, one client; ratio = quarlo time / peer time):"
          % (ROUNDS, SECONDS))
    print(f"  upsert   quarlo put {p['upsert']:9.0f}   psycopg2 upsert {p['py_upsert']:9.0f}"
          f"   ratio {p['py_upsert'] / p['upsert']:.2f}")
    print(f"  query    quarlo query {p['query']:7.0f}   psycopg2 query {p['py_query']:9.0f}"
          f"   ratio {p['py_query'] / p['query']:.2f}")
    print("  reference (psycopg2 through asyncio.to_thread: the same worker hop as quarlo's, the loop never held):")
    print(f"  upsert   quarlo put {p['upsert']:9.0f}   psycopg2 upsert via to_thread {p['thread_upsert']:9.0f}"
          f"   ratio {p['thread_upsert'] / p['upsert']:.2f}")
    print(f"  query    quarlo query {p['query']:7.0f}   psycopg2 query via to_thread {p['thread_query']:9.0f}"
          f"   ratio {p['thread_query'] / p['query']:.2f}")
    print("  ceilings (C tool; throughput ratio quarlo / tool, as printed before):")
    print(f"  upsert   quarlo put {p['upsert']:9.0f}   pgbench upsert {p['peer_upsert']:9.0f}"
          f"   ratio {p['upsert'] / p['peer_upsert']:.2f}")
    print(f"  query    quarlo query {p['query']:7.0f}   pgbench query {p['peer_query']:9.0f}"
          f"   ratio {p['query'] / p['peer_query']:.2f}")


if __name__ == "__main__":
    main()
