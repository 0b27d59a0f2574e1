"""The SQLite memory store: vector search from the warm cache, and single-record put throughput.

Search: 100,000 stored vectors of 384 dimensions, top 10 by cosine similarity.
  quarlo: await SQLiteBackend.search(query, limit=10)  (cached vectors and norms, compensated dot
          products, then the 10 rows read and decoded into MemoryRecords)
  numpy:  argpartition over (matrix @ query) / (norms * |query|), float64
  faiss:  IndexFlatIP over the L2-normalised float32 vectors (Debian's python3-faiss)
Put: single-record puts, each committed (WAL journal, synchronous=FULL on both sides).
  quarlo: await SQLiteBackend.put(record)
  python: sqlite3 on a database with the same tables and indexes, the same INSERT OR REPLACE of 35
          parameters (JSON and ISO texts built with json.dumps and isoformat) and a commit per record
Rounds alternate between the contenders; each figure is the best round. Goals: search at most 1.0x
FAISS; put at least as fast as Python's sqlite3 (ratio <= 1.0).
"""
import asyncio
import datetime as dt
import json
import os
import sqlite3
import tempfile
import time

import numpy as np

from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

ROWS, DIM, ROUNDS, PUTS = 100_000, 384, 5, 200


def load(path, matrix):
    SQLiteBackend(path).close()
    stamp = "2024-05-01T10:00:00"
    with sqlite3.connect(path) as conn:
        conn.executemany(
            "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, embedding_json) "
            "VALUES (?, ?, 'fact', 't', ?, ?, ?)",
            ((f"r{i:06}", f"memory {i}", stamp, stamp, json.dumps(matrix[i].tolist())) for i in range(ROWS)))


def bench_search(tmp):
    import faiss

    rng = np.random.default_rng(7)
    matrix = np.round(rng.standard_normal((ROWS, DIM)) * 8) / 8  # short JSON texts
    query = rng.standard_normal(DIM)
    path = os.path.join(tmp, "search.db")
    load(path, matrix)
    store = SQLiteBackend(path)
    loop = asyncio.new_event_loop()
    q = query.tolist()
    t0 = time.perf_counter()
    loop.run_until_complete(store.search(q, limit=10))
    build = time.perf_counter() - t0
    norms = np.sqrt(np.einsum("ij,ij->i", matrix, matrix))
    qnorm = float(np.linalg.norm(query))
    unit = (matrix / norms[:, None]).astype(np.float32)
    index = faiss.IndexFlatIP(DIM)
    index.add(unit)
    fq = (query / qnorm).astype(np.float32)[None, :]

    def run_numpy():
        scores = (matrix @ query) / (norms * qnorm)
        top = np.argpartition(-scores, 10)[:10]
        return top[np.argsort(-scores[top])]

    ours, nps, fas = [], [], []
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        got = loop.run_until_complete(store.search(q, limit=10))
        ours.append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        top = run_numpy()
        nps.append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        _, ids = index.search(fq, 10)
        fas.append(time.perf_counter() - t0)
    assert [r.id for r in got] == [f"r{i:06}" for i in top]
    assert list(ids[0]) == list(top)
    o, n, f = (min(x) * 1e3 for x in (ours, nps, fas))
    print(f"search top-10 over {ROWS} x {DIM} (cache built in {build:.1f} s)")
    print(f"  quarlo SQLiteBackend.search:          {o:8.2f} ms")
    print(f"  numpy argpartition(matrix @ q):       {n:8.2f} ms")
    print(f"  faiss IndexFlatIP (float32):          {f:8.2f} ms")
    print(f"  ratio quarlo / faiss: {o / f:.2f} (goal <= 1.0); quarlo / numpy: {o / n:.2f}")
    store.close()
    loop.close()


COLUMNS = SQLiteBackend._RECORD_COLUMNS
INSERT = (f"INSERT OR REPLACE INTO memory_records ({', '.join(COLUMNS)}) VALUES "
          f"({', '.join('?' * len(COLUMNS))})")


def record(i, emb):
    now = dt.datetime.now()
    return MemoryRecord(id=f"p{i}", content=f"memory number {i}", memory_type=MemoryType.FACT, tenant="t",
                        version=1, metadata={"n": i}, created_at=now, updated_at=now, tags=["a"],
                        embedding=emb)


def python_params(r):
    iso = lambda v: v.isoformat() if isinstance(v, dt.datetime) else v
    return (r.id, r.content, r.memory_type.value, r.tenant, r.version, json.dumps(r.metadata), iso(r.created_at),
            iso(r.updated_at), r.category, json.dumps(r.tags), r.user_id, r.session_id, r.source_id, r.source_type,
            r.source_reliability, r.is_confirmed, r.is_disputed, json.dumps(r.related_to),
            json.dumps(r.derived_from), json.dumps(r.contradicts), json.dumps(r.supports), r.importance_score,
            r.confidence_score, r.quality_score, json.dumps(r.embedding) if r.embedding else None, r.ttl,
            r.lifecycle.value, r.previous_version, iso(r.accessed_at), iso(r.expires_at), iso(r.archived_at),
            iso(r.deleted_at), r.needs_review, r.is_archived, r.is_deleted)


def bench_put(tmp):
    emb = np.random.default_rng(1).standard_normal(384).tolist()
    store = SQLiteBackend(os.path.join(tmp, "put_quarlo.db"))
    python_path = os.path.join(tmp, "put_python.db")
    SQLiteBackend(python_path).close()  # the same tables and indexes on both sides
    conn = sqlite3.connect(python_path)
    conn.execute("PRAGMA journal_mode=WAL")
    conn.execute("PRAGMA synchronous=FULL")
    loop = asyncio.new_event_loop()

    async def ours(base):
        for i in range(PUTS):
            await store.put(record(base + i, emb))

    def theirs(base):
        for i in range(PUTS):
            conn.execute(INSERT, python_params(record(base + i, emb)))
            conn.commit()

    a, b = [], []
    for r in range(ROUNDS):
        t0 = time.perf_counter()
        loop.run_until_complete(ours(r * PUTS))
        a.append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        theirs(r * PUTS)
        b.append(time.perf_counter() - t0)
    o, p = PUTS / min(a), PUTS / min(b)
    print(f"single-record put, {PUTS} per round, 384-dim embedding, commit each")
    print(f"  quarlo SQLiteBackend.put:   {o:9.0f} puts/s")
    print(f"  python sqlite3 same SQL:    {p:9.0f} puts/s")
    print(f"  ratio time quarlo / python: {p / o:.2f} (goal <= 1.0)")
    loop.close()
    conn.close()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        bench_put(tmp)
        bench_search(tmp)


if __name__ == "__main__":
    main()
