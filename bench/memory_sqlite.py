"""The SQLite memory store: vector search from the warm cache, and single-record put throughput.

Search: 100,000 stored vectors of 384 dimensions, top 10 by cosine similarity, one query and a batch
of 100 queries.
  quarlo: await SQLiteBackend.search(query, limit=10), and 100 of them at once with asyncio.gather
          (cached float64 vectors and norms with their 8-bit codes; a screening pass on the
          process-wide pool without the GIL, then exact compensated scores for the rows that can
          rank; searches waiting at the same time share one pass over the codes; then each search's
          10 rows read and decoded into MemoryRecords, on a worker thread and back)
  numpy on OpenBLAS (the fair peer): (matrix32 @ q32) / norms, argpartition and sort of the top 10,
          float32, in its own interpreter (OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset for it), run
          at 1 thread, 8 threads and one per CPU, its best thread count (lowest median) the figure;
          for the batch one matrix product of the 100 queries with the rows, then the same per
          query; at 1,000 rows single-threaded. Like quarlo it then reads each query's 10 hits' rows
          (sqlite3) and decodes them into records, taking each embedding from its own matrix; its
          ranking alone is printed beside it
  numpy:  argpartition over (matrix @ query) / (norms * |query|), float64, the reference BLAS, and
  faiss:  IndexFlatIP over the L2-normalised float32 vectors (Debian's python3-faiss): the older
          figures
Put: single-record puts, each committed (WAL journal, synchronous=FULL on both sides).
  quarlo: await SQLiteBackend.put(record)
  python: sqlite3 on a database with the same tables and indexes, the same INSERT OR REPLACE of 35
          parameters (JSON and ISO texts built with json.dumps and isoformat) and a commit per record
Get: one record read by id and tenant.
  quarlo: await SQLiteBackend.get(id, tenant)
  python: sqlite3 SELECT of the 35 columns by id and tenant, the record built as a plain dataclass
          (JSON parsed, times parsed with fromisoformat)
First search after another connection wrote 100 records into the 100,000 (the cache reads back the
changed keys only).
Rounds alternate between the contenders, the side that goes first changing every round; in each,
quarlo's and the OpenBLAS peer's timed search follows an untimed one of their own, the batch follows
a pause (each side's threads asleep), and a pause after the peers lets their threads spin down before
quarlo's. Every round checks quarlo's answers against the exact (float64) ranking, ids and order, and
the peer's against the same ten ids. Figures: best and median; ratios of medians. Goals: search at
most 0.5x numpy on OpenBLAS at 100,000 rows, one query and the batch, and 1.0x single-threaded numpy
at 1,000; get at most 1.5x sqlite3; the first search after another connection's 100 writes under
20 ms; put at least as fast as Python's sqlite3 (ratio <= 1.0). The older figures (numpy float64 on
the reference BLAS, FAISS) stay in the output for one release.
"""
import asyncio
import dataclasses
import datetime as dt
import json
import os
import sqlite3
import statistics
import tempfile
import time

import numpy as np

from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType

from _blas import THREAD_COUNTS, BlasPeer, best_threads, describe

ROWS, DIM, PUTS, BATCH = int(os.environ.get("BENCH_ROWS", "100000")), 384, 200, 100
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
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


def search_peer(rows, path):
    """The numpy peer, run in its own interpreter by BlasPeer: float32 scores over stored norms, the
    top 10 by argpartition, sorted; then, as quarlo's search does, the 10 hits' rows read with
    sqlite3 and decoded into records (a slotted dataclass; JSON and times parsed, the embedding
    taken from the peer's own float64 matrix rather than parsed from its JSON). Answers the ranked
    indexes and the seconds the ranking alone took."""
    matrix, query = vectors(rows)
    m32 = matrix.astype(np.float32)
    norms = np.sqrt(np.einsum("ij,ij->i", m32, m32))
    q32 = (query / np.linalg.norm(query)).astype(np.float32)
    conn = sqlite3.connect(path)

    def run():
        t0 = time.perf_counter()
        scores = (m32 @ q32) / norms
        top = np.argpartition(-scores, 10)[:10]
        ranked = [int(i) for i in top[np.argsort(-scores[top])]]
        rank_seconds = time.perf_counter() - t0
        read_hits(conn, matrix, ranked)
        return {"top": ranked, "rank_seconds": rank_seconds}

    return run


def batch_peer(rows, path):
    """The numpy peer of the batch, run by BlasPeer: one float32 matrix product of the BATCH queries
    with the rows, each query's top 10 by argpartition, sorted; then each query's 10 hits read and
    decoded as search_peer reads them. Answers each query's ranked indexes and the ranking's seconds."""
    matrix, _ = vectors(rows)
    m32 = matrix.astype(np.float32)
    norms = np.sqrt(np.einsum("ij,ij->i", m32, m32))
    b = batch_queries()
    b32 = (b / np.linalg.norm(b, axis=1, keepdims=True)).astype(np.float32)
    conn = sqlite3.connect(path)

    def run():
        t0 = time.perf_counter()
        scores = (b32 @ m32.T) / norms  # BATCH x rows, each query's scores contiguous
        top = np.argpartition(-scores, 10, axis=1)[:, :10]
        order = np.argsort(-np.take_along_axis(scores, top, axis=1), axis=1, kind="stable")
        ranked = np.take_along_axis(top, order, axis=1).tolist()
        rank_seconds = time.perf_counter() - t0
        for r in ranked:
            read_hits(conn, matrix, r)
        return {"top": ranked, "rank_seconds": rank_seconds}

    return run


def read_hits(conn, matrix, ranked):
    """The ranked rows' records, as quarlo's search gives them: their rows read with sqlite3 (without
    embedding_json) and decoded, each embedding taken from `matrix`."""
    ids = [f"r{i:06}" for i in ranked]
    by_id = {row[0]: row for row in conn.execute(HIT_SELECT, ids)}
    hits = [hit_from_row(by_id[rid], matrix[i]) for rid, i in zip(ids, ranked)]
    assert [h.id for h in hits] == ids
    return hits


def batch_queries():
    return np.random.default_rng(8).standard_normal((BATCH, DIM))


def exact_top(matrix, norms, query):
    """The exact top 10 (float64), for the checks."""
    scores = (matrix @ query) / (norms * float(np.linalg.norm(query)))
    top = np.argpartition(-scores, 10)[:10]
    return [int(i) for i in top[np.argsort(-scores[top], kind="stable")]]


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


def line(label, times, extra=""):
    return (f"  {label:<52s} best {min(times) * 1e3:8.2f} ms  median {statistics.median(times) * 1e3:8.2f} ms"
            f"{extra}")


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
    # At 1,000 rows the peer is single-threaded; above it runs at each of THREAD_COUNTS and its best
    # (lowest median) is the figure.
    counts = (1,) if single else THREAD_COUNTS
    peer = BlasPeer("openblas", "memory_sqlite", "search_peer", rows=rows, path=path)
    norms = np.sqrt(np.einsum("ij,ij->i", matrix, matrix))
    want = exact_top(matrix, norms, query)
    exact = BlasPeer("reference", "memory_sqlite", "float64_peer", rows=rows)
    if old_peers:
        import faiss

        unit = (matrix / norms[:, None]).astype(np.float32)
        index = faiss.IndexFlatIP(DIM)
        index.add(unit)
        fq = (query / np.linalg.norm(query)).astype(np.float32)[None, :]
    batch = None
    if not single:
        bq = batch_queries()
        qs = bq.tolist()
        batch_want = [exact_top(matrix, norms, x) for x in bq]
        batch = BlasPeer("openblas", "memory_sqlite", "batch_peer", rows=rows, path=path)

    async def gather():
        return await asyncio.gather(*(store.search(x, limit=10) for x in qs))

    ours, ours_batch, nps, fas = [], [], [], []
    blas = {t: [] for t in counts}
    ranking = {t: [] for t in counts}
    blas_batch = {t: [] for t in counts}
    ranking_batch = {t: [] for t in counts}

    def run_ours():
        loop.run_until_complete(store.search(q, limit=10))  # untimed: each side's timed search follows its own
        t0 = time.perf_counter()
        got = loop.run_until_complete(store.search(q, limit=10))
        ours.append(time.perf_counter() - t0)
        assert [r.id for r in got] == [f"r{i:06}" for i in want]
        assert got[0].embedding == matrix[want[0]].tolist()
        if batch is not None:
            time.sleep(SETTLE)
            t0 = time.perf_counter()
            got = loop.run_until_complete(gather())
            ours_batch.append(time.perf_counter() - t0)
            assert [[r.id for r in hits] for hits in got] == [[f"r{i:06}" for i in w] for w in batch_want]

    def run_peers():
        for t in counts:
            time.sleep(SETTLE)
            seconds, answer = peer.run(warm=True, threads=t)
            blas[t].append(seconds)
            ranking[t].append(answer["rank_seconds"])
            # float32 scores may order two near-equal records apart; the ten records must be the same.
            assert sorted(answer["top"]) == sorted(want), (answer["top"], want)
            if batch is not None:
                time.sleep(SETTLE)
                seconds, answer = batch.run(threads=t)
                blas_batch[t].append(seconds)
                ranking_batch[t].append(answer["rank_seconds"])
                assert [sorted(x) for x in answer["top"]] == [sorted(w) for w in batch_want]

    for r in range(ROUNDS):
        if r % 2 == 0:
            run_ours()
        run_peers()
        seconds, top = exact.run()
        nps.append(seconds)
        assert top == want
        if old_peers:
            t0 = time.perf_counter()
            index.search(fq, 10)
            fas.append(time.perf_counter() - t0)
        time.sleep(SETTLE)
        if r % 2 == 1:
            run_ours()
    exact.close()
    med = statistics.median
    print(f"search top-10 over {rows} x {DIM} (cache built in {build:.1f} s; {ROUNDS} rounds, load "
          f"{os.getloadavg()[0]:.1f}); outputs matched the exact ranking every round")
    print("one query")
    print(line("quarlo SQLiteBackend.search:", ours))
    threads = best_threads(blas)
    for t in counts:
        mark = "  <- the peer" if t == threads else ""
        print(line(f"numpy float32 on OpenBLAS, {t:2d} thread(s), hits read and decoded:", blas[t],
                   f"  [{describe(peer.blas, t)}]{mark}"))
    goal = 1.0 if single else 0.5
    print(f"  ratio quarlo / numpy-OpenBLAS, medians: {med(ours) / med(blas[threads]):.2f} (goal <= {goal}); "
          f"against the peer's ranking alone (no rows read, {med(ranking[threads]) * 1e3:.2f} ms): "
          f"{med(ours) / med(ranking[threads]):.2f}")
    if batch is not None:
        print(f"a batch of {BATCH} queries (asyncio.gather of searches)")
        print(line(f"quarlo gather of {BATCH} SQLiteBackend.search:", ours_batch))
        bthreads = best_threads(blas_batch)
        for t in counts:
            mark = "  <- the peer" if t == bthreads else ""
            print(line(f"numpy float32 on OpenBLAS, {t:2d} thread(s), hits read and decoded:", blas_batch[t],
                       f"  [{describe(batch.blas, t)}]{mark}"))
        print(f"  ratio quarlo / numpy-OpenBLAS, medians: {med(ours_batch) / med(blas_batch[bthreads]):.2f} "
              f"(goal <= 0.5); against the peer's ranking alone ({med(ranking_batch[bthreads]) * 1e3:.2f} ms): "
              f"{med(ours_batch) / med(ranking_batch[bthreads]):.2f}")
        batch.close()
    n = min(nps) * 1e3
    o = min(ours) * 1e3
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
HIT_SELECT = (f"SELECT {', '.join(HIT_COLUMNS)} FROM memory_records WHERE tenant = 't' AND id IN "
              f"({', '.join('?' * 10)})")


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
