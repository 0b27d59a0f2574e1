"""The SQLite memory store: vector search from the warm cache, and single-record put throughput.

Search: 100,000 stored vectors of 384 dimensions, top 10 by cosine similarity.
  quarlo: await SQLiteBackend.search(query, limit=10)  (cached float64 vectors and norms; a float32
          screening pass, then exact compensated scores for the rows that can rank; then the 10 rows
          read and decoded into MemoryRecords, on a worker thread and back)
  numpy:  argpartition over (matrix @ query) / (norms * |query|), float64
  faiss:  IndexFlatIP over the L2-normalised float32 vectors (Debian's python3-faiss)
Put: single-record puts, each committed (WAL journal, synchronous=FULL on both sides).
  quarlo: await SQLiteBackend.put(record)
  python: sqlite3 on a database with the same tables and indexes, the same INSERT OR REPLACE of 35
          parameters (JSON and ISO texts built with json.dumps and isoformat) and a commit per record
  numpy on OpenBLAS (the fair peer): (matrix32 @ q32) / norms, argpartition and sort of the top 10,
          float32, OpenBLAS multi-threaded, in its own interpreter (OPENBLAS_CORETYPE and
          OPENBLAS_L2_SIZE unset for it); at 1,000 rows the same single-threaded. Like quarlo it
          then reads the 10 hits' rows (sqlite3) and decodes them into records, taking each
          embedding from its own matrix; its ranking alone is printed beside it
Get: one record read by id and tenant.
  quarlo: await SQLiteBackend.get(id, tenant)
  python: sqlite3 SELECT of the 35 columns by id and tenant, the record built as a plain dataclass
          (JSON parsed, times parsed with fromisoformat)
First search after another connection wrote 100 records into the 100,000 (the cache reads back the
changed keys only).
Rounds alternate between the contenders; in each, quarlo's and the OpenBLAS peer's timed search
follows an untimed one of their own, and a pause after the peers lets their threads spin down before
quarlo's. Each figure is the best round. Goals: search at most 0.5x
numpy on OpenBLAS at 100,000 rows and 1.0x single-threaded numpy at 1,000; get at most 1.5x sqlite3;
the first search after another connection's 100 writes under 20 ms; put at least as fast as Python's
sqlite3 (ratio <= 1.0). The older figures (numpy float64 on the reference BLAS, FAISS) stay in the output
for one release.
"""
import asyncio
import dataclasses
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

from _blas import BlasPeer, describe

ROWS, DIM, ROUNDS, PUTS = int(os.environ.get("BENCH_ROWS", "100000")), 384, 5, 200
# OpenBLAS's (and FAISS's OpenMP) threads spin for about 0.1 s after each call before they sleep:
# a pause after the peers keeps them off the next round's quarlo search.
SETTLE = 0.15


def load(path, matrix):
    SQLiteBackend(path).close()
    stamp = "2024-05-01T10:00:00"
    with sqlite3.connect(path) as conn:
        conn.executemany(
            "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, embedding_json) "
            "VALUES (?, ?, 'fact', 't', ?, ?, ?)",
            ((f"r{i:06}", f"memory {i}", stamp, stamp, json.dumps(matrix[i].tolist())) for i in range(len(matrix))))


def vectors(rows, seed=7):
    rng = np.random.default_rng(seed)
    matrix = np.round(rng.standard_normal((rows, DIM)) * 8) / 8  # short JSON texts
    return matrix, rng.standard_normal(DIM)


def search_peer(rows, path, threads=None):
    """The numpy peer, run in its own interpreter by BlasPeer: float32 scores over stored norms, the
    top 10 by argpartition, sorted; then, as quarlo's search does, the 10 hits' rows read with
    sqlite3 and decoded into records (a slotted dataclass; JSON and times parsed, the embedding
    taken from the peer's own float64 matrix rather than parsed from its JSON). Answers the ranked
    indexes and the seconds the ranking alone took."""
    from threadpoolctl import threadpool_limits

    matrix, query = vectors(rows)
    m32 = matrix.astype(np.float32)
    norms = np.sqrt(np.einsum("ij,ij->i", m32, m32))
    q32 = (query / np.linalg.norm(query)).astype(np.float32)
    if threads is not None:
        threadpool_limits(threads)
    conn = sqlite3.connect(path)
    select = (f"SELECT {', '.join(HIT_COLUMNS)} FROM memory_records WHERE tenant = 't' AND id IN "
              f"({', '.join('?' * 10)})")

    def run():
        t0 = time.perf_counter()
        scores = (m32 @ q32) / norms
        top = np.argpartition(-scores, 10)[:10]
        ranked = [int(i) for i in top[np.argsort(-scores[top])]]
        rank_seconds = time.perf_counter() - t0
        ids = [f"r{i:06}" for i in ranked]
        by_id = {row[0]: row for row in conn.execute(select, ids)}
        hits = [hit_from_row(by_id[rid], matrix[i]) for rid, i in zip(ids, ranked)]
        assert [h.id for h in hits] == ids
        return {"top": ranked, "rank_seconds": rank_seconds}

    return run


def float64_peer(rows):
    """The older figure's numpy peer (float64, the reference BLAS), run by BlasPeer."""
    matrix, query = vectors(rows)
    norms = np.sqrt(np.einsum("ij,ij->i", matrix, matrix))
    qnorm = float(np.linalg.norm(query))

    def run():
        scores = (matrix @ query) / (norms * qnorm)
        top = np.argpartition(-scores, 10)[:10]
        return [int(i) for i in top[np.argsort(-scores[top])]]

    return run


def bench_search(tmp, rows, old_peers):
    matrix, query = vectors(rows)
    path = os.path.join(tmp, f"search{rows}.db")
    load(path, matrix)
    store = SQLiteBackend(path)
    loop = asyncio.new_event_loop()
    q = query.tolist()
    t0 = time.perf_counter()
    loop.run_until_complete(store.search(q, limit=10))
    build = time.perf_counter() - t0
    single = rows <= 1000
    peer = BlasPeer("openblas", "memory_sqlite", "search_peer", rows=rows, path=path, threads=1 if single else None)
    norms = np.sqrt(np.einsum("ij,ij->i", matrix, matrix))
    qnorm = float(np.linalg.norm(query))
    exact = BlasPeer("reference", "memory_sqlite", "float64_peer", rows=rows)
    if old_peers:
        import faiss

        unit = (matrix / norms[:, None]).astype(np.float32)
        index = faiss.IndexFlatIP(DIM)
        index.add(unit)
        fq = (query / qnorm).astype(np.float32)[None, :]
    ours, blas, ranking, nps, fas = [], [], [], [], []
    for _ in range(ROUNDS):
        loop.run_until_complete(store.search(q, limit=10))  # untimed: each side's timed search follows its own
        t0 = time.perf_counter()
        got = loop.run_until_complete(store.search(q, limit=10))
        ours.append(time.perf_counter() - t0)
        seconds, answer = peer.run(warm=True)
        blas.append(seconds)
        ranking.append(answer["rank_seconds"])
        seconds, top = exact.run()
        nps.append(seconds)
        if old_peers:
            t0 = time.perf_counter()
            _, ids = index.search(fq, 10)
            fas.append(time.perf_counter() - t0)
        time.sleep(SETTLE)
        assert [r.id for r in got] == [f"r{i:06}" for i in top]
        # float32 scores may order two near-equal records apart; the ten records must be the same.
        assert sorted(answer["top"]) == sorted(int(i) for i in top), (answer["top"], list(top))
        assert got[0].embedding == matrix[top[0]].tolist()
    exact.close()
    o, b, k = min(ours) * 1e3, min(blas) * 1e3, min(ranking) * 1e3
    print(f"search top-10 over {rows} x {DIM} (cache built in {build:.1f} s)")
    print(f"  quarlo SQLiteBackend.search:          {o:8.2f} ms")
    threads = "single-threaded" if single else "multi-threaded"
    print(f"  numpy float32 on OpenBLAS, {threads}, hits read and decoded: {b:8.2f} ms  [{describe(peer.blas)}]")
    goal = 1.0 if single else 0.5
    print(f"  ratio quarlo / numpy-OpenBLAS: {o / b:.2f} (goal <= {goal})")
    print(f"  the peer's ranking alone (no rows read): {k:.2f} ms, ratio {o / k:.2f}")
    n = min(nps) * 1e3
    if old_peers:
        f = min(fas) * 1e3
        print(f"  older figures: numpy float64 on the reference BLAS {n:.2f} ms, faiss IndexFlatIP {f:.2f} ms; "
              f"quarlo / faiss {o / f:.2f}, quarlo / numpy {o / n:.2f}")
    peer.close()
    if not single:
        bench_other_writer(loop, store, path, matrix)
    store.close()
    loop.close()


def bench_other_writer(loop, store, path, matrix):
    """The first search after another connection wrote 100 records."""
    stamp = "2024-05-01T11:00:00"
    times = []
    q = matrix[0].tolist()
    for r in range(ROUNDS):
        with sqlite3.connect(path) as conn:
            conn.executemany(
                "INSERT OR REPLACE INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, "
                "embedding_json, version) VALUES (?, ?, 'fact', 't', ?, ?, ?, ?)",
                ((f"r{i:06}", f"memory {i}", stamp, stamp, json.dumps(matrix[i].tolist()), r + 2)
                 for i in range(r * 100, r * 100 + 100)))
        t0 = time.perf_counter()
        loop.run_until_complete(store.search(q, limit=10))
        times.append(time.perf_counter() - t0)
    print(f"first search after another connection wrote 100 of {len(matrix)} records: "
          f"best {min(times) * 1e3:.2f} ms, worst {max(times) * 1e3:.2f} ms (goal <= 20 ms)")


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


SELECT = f"SELECT {', '.join(COLUMNS)} FROM memory_records WHERE id = ? AND tenant = ?"
FIELDS = [c[:-5] if c.endswith("_json") else c for c in COLUMNS]
JSON_FIELDS = {c[:-5] for c in COLUMNS if c.endswith("_json")}
TIME_FIELDS = {"created_at", "updated_at", "accessed_at", "expires_at", "archived_at", "deleted_at"}
PyRecord = dataclasses.make_dataclass("PyRecord", FIELDS, slots=True)


HIT_COLUMNS = [c for c in COLUMNS if c != "embedding_json"]
HIT_FIELDS = [c[:-5] if c.endswith("_json") else c for c in HIT_COLUMNS]


def hit_from_row(row, vector):
    """A search hit's record from its row without embedding_json, its vector from the peer's matrix."""
    values = {"embedding": vector.tolist()}
    for name, v in zip(HIT_FIELDS, row):
        if v is not None and name in JSON_FIELDS:
            v = json.loads(v)
        elif v is not None and name in TIME_FIELDS:
            v = dt.datetime.fromisoformat(v)
        values[name] = v
    return PyRecord(**values)


def from_row(row):
    values = {}
    for name, v in zip(FIELDS, row):
        if v is not None and name in JSON_FIELDS:
            v = json.loads(v)
        elif v is not None and name in TIME_FIELDS:
            v = dt.datetime.fromisoformat(v)
        values[name] = v
    return PyRecord(**values)


def bench_get(tmp):
    n = 2000
    emb = np.random.default_rng(2).standard_normal(384).tolist()
    path = os.path.join(tmp, "get.db")
    store = SQLiteBackend(path)
    loop = asyncio.new_event_loop()

    async def fill():
        for i in range(n):
            await store.put(record(i, emb if i % 2 else None))

    loop.run_until_complete(fill())
    conn = sqlite3.connect(path)

    async def ours():
        for i in range(n):
            await store.get(f"p{i}", "t")

    def theirs():
        for i in range(n):
            from_row(conn.execute(SELECT, (f"p{i}", "t")).fetchone())

    a, b = [], []
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        loop.run_until_complete(ours())
        a.append((time.perf_counter() - t0) / n)
        t0 = time.perf_counter()
        theirs()
        b.append((time.perf_counter() - t0) / n)
    got = loop.run_until_complete(store.get("p7", "t"))
    want = from_row(conn.execute(SELECT, ("p7", "t")).fetchone())
    assert got.embedding == want.embedding and got.metadata == want.metadata and got.created_at == want.created_at
    o, p = min(a) * 1e6, min(b) * 1e6
    print(f"get by id and tenant ({n} records, half with a 384-dim embedding)")
    print(f"  quarlo SQLiteBackend.get:             {o:8.1f} us")
    print(f"  python sqlite3 + dataclass:           {p:8.1f} us")
    print(f"  ratio quarlo / python: {o / p:.2f} (goal <= 1.5)")
    store.close()
    loop.close()
    conn.close()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        bench_get(tmp)
        bench_put(tmp)
        bench_search(tmp, 1000, old_peers=False)
        bench_search(tmp, ROWS, old_peers=True)


if __name__ == "__main__":
    main()
