"""Single-record upserts and filtered queries per second of the server-backed memory stores, next to
the servers' own benchmark tools on the same private server in the same run.

Peers: `redis-benchmark` (one client, no pipelining) sending HSET of the 35 fields of a record and
HGETALL of one record hash; `pgbench` (one client, prepared statements) sending the store's own upsert
and its filtered, newest-first query as single statements. quarlo's figures include encoding the
record, the worker-thread hop and decoding the rows into MemoryRecord objects. Rounds alternate between
quarlo and the peer; each figure is the best round. The Redis query reads a tenant's 200 record hashes
and filters them in the process, so its peer figure is HGETALL/s divided by 200.
"""
import asyncio
import datetime as dt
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

SECONDS = 1.0
ROUNDS = 3
RECORDS = 200


def record(i, tenant="bench"):
    now = dt.datetime.now() - dt.timedelta(minutes=i)
    kind = MemoryType.FACT if i % 2 else MemoryType.EVENT
    return MemoryRecord(id=f"r{i}", content=f"memory number {i} " * 8, memory_type=kind, tenant=tenant, version=1,
                        metadata={"i": i, "source": "bench"}, created_at=now, updated_at=now, tags=["a", "b"],
                        importance_score=0.5)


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
        best = {"upsert": 0.0, "peer_upsert": 0.0, "query": 0.0, "peer_get": 0.0}
        for _ in range(ROUNDS):
            best["upsert"] = max(best["upsert"], await rate(lambda n: store.put(record(n % RECORDS))))
            best["peer_upsert"] = max(best["peer_upsert"], redis_benchmark(server.port, "HSET", "peer:h", *fields))
            best["query"] = max(best["query"], await rate(
                lambda n: store.query(tenant="bench", types=[MemoryType.FACT], within_days=30, limit=10)))
            best["peer_get"] = max(best["peer_get"], redis_benchmark(server.port, "HGETALL", "peer:h"))
        await store.close()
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
        cols = [c.split()[0] for c in ("id content memory_type tenant version metadata_json created_at updated_at "
                                       "tags_json importance_score").split()]
        upsert = ("\\set i random(0, 199)\n"
                  f"INSERT INTO memory_records ({', '.join(cols)}) VALUES ('r' || :i, 'memory number', 'fact', 'bench', "
                  "1, '{\"i\": 1}'::jsonb, now(), now(), '[\"a\"]'::jsonb, 0.5) ON CONFLICT (tenant, id) DO UPDATE SET "
                  "content = EXCLUDED.content, metadata_json = EXCLUDED.metadata_json, updated_at = "
                  "EXCLUDED.updated_at;\n")
        query = ("SELECT * FROM memory_records WHERE tenant = 'bench' AND memory_type IN ('fact') AND created_at >= "
                 "now() - interval '30 days' ORDER BY created_at DESC LIMIT 10;\n")
        best = {"upsert": 0.0, "peer_upsert": 0.0, "query": 0.0, "peer_query": 0.0}
        for _ in range(ROUNDS):
            best["upsert"] = max(best["upsert"], await rate(lambda n: store.put(record(n % RECORDS))))
            best["peer_upsert"] = max(best["peer_upsert"], pgbench(server, schema, upsert))
            best["query"] = max(best["query"], await rate(
                lambda n: store.query(tenant="bench", types=[MemoryType.FACT], within_days=30, limit=10)))
            best["peer_query"] = max(best["peer_query"], pgbench(server, schema, query))
        await store.close()
        return best
    finally:
        server.stop()


def main():
    r = asyncio.run(bench_redis())
    p = asyncio.run(bench_postgres())
    print("Redis store (ops/s, best of %d rounds of %.0f s, one client):" % (ROUNDS, SECONDS))
    print(f"  upsert   quarlo put {r['upsert']:9.0f}   redis-benchmark HSET 35 fields {r['peer_upsert']:9.0f}"
          f"   ratio {r['upsert'] / r['peer_upsert']:.2f}")
    per_query = r["peer_get"] / RECORDS
    print(f"  query    quarlo query {r['query']:7.0f}   redis-benchmark HGETALL {r['peer_get']:9.0f}"
          f" (/{RECORDS} = {per_query:.0f})   ratio {r['query'] / per_query:.2f}")
    print("PostgreSQL store (ops/s, best of %d rounds of %.0f s, one client):" % (ROUNDS, SECONDS))
    print(f"  upsert   quarlo put {p['upsert']:9.0f}   pgbench upsert {p['peer_upsert']:9.0f}"
          f"   ratio {p['upsert'] / p['peer_upsert']:.2f}")
    print(f"  query    quarlo query {p['query']:7.0f}   pgbench query {p['peer_query']:9.0f}"
          f"   ratio {p['query'] / p['peer_query']:.2f}")


if __name__ == "__main__":
    main()
