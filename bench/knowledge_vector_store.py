"""Exhaustive cosine search of the in-memory knowledge vector store against numpy and FAISS.

All sides search the same 100,000 stored vectors of 384 dimensions for the top 10, of one query and
of a batch of 100 queries:
  quarlo: await InMemoryVectorStore.search(query, 10), and 100 of them at once with asyncio.gather
          (the store keeps the vectors as 8-bit codes with their norms, screens every row with a
          bounded estimate on the process-wide pool without the GIL, and re-scores exactly only the
          rows that can reach the top 10; searches waiting at the same time share one pass over the
          codes)
  numpy float32 on OpenBLAS (the fair peer): the same float32 rows and stored norms, argpartition of
          (matrix @ query) / norms and the sorted top 10; for the batch one matrix product of the 100
          queries with the rows, then the same per query. In its own interpreter, run at 1 thread, 8
          threads and one thread per CPU; its best thread count (lowest median) is the figure
  FAISS IndexFlatIP over L2-normalised float32 vectors (for reference; Debian's FAISS is slower than
          numpy here at any thread count)
Rounds alternate, the side that goes first changing every round. Every timed search arrives after
idle, as an application's queries do: each follows a pause in which quarlo's pool helpers and the
peer's BLAS threads have gone back to sleep, and neither side runs an untimed search just before (one
would wake the threads the timed search then finds running). Every round checks
that quarlo and the peer return the same ten keys in the same order. Figures: best and median in ms;
the ratio is of medians. Goal: quarlo at most 0.5x numpy's time, for one query and for the batch.
"""
import asyncio
import os
import statistics
import time

import numpy as np

from quarlo.runtime.knowledge.storage_impl import InMemoryVectorStore

from _blas import THREAD_COUNTS, BlasPeer, best_threads, describe

ROWS, DIM, TOP, BATCH = 100_000, 384, 10, 100
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "9"))
# OpenBLAS's threads spin for about 0.1 s after each call before they sleep.
SETTLE = 0.15


def data():
    rng = np.random.default_rng(7)
    return rng.standard_normal((ROWS, DIM)), rng.standard_normal(DIM)


def batch_queries():
    return np.random.default_rng(8).standard_normal((BATCH, DIM))


def numpy_peer():
    matrix, query = data()
    m32 = matrix.astype(np.float32)
    norms = np.sqrt(np.einsum("ij,ij->i", m32, m32))
    q32 = (query / np.linalg.norm(query)).astype(np.float32)

    def run():
        scores = (m32 @ q32) / norms
        top = np.argpartition(-scores, TOP)[:TOP]
        top = top[np.argsort(-scores[top], kind="stable")]
        return [int(i) for i in top]

    return run


def numpy_batch_peer():
    matrix, _ = data()
    m32 = matrix.astype(np.float32)
    norms = np.sqrt(np.einsum("ij,ij->i", m32, m32))
    b = batch_queries()
    b32 = (b / np.linalg.norm(b, axis=1, keepdims=True)).astype(np.float32)

    def run():
        scores = (b32 @ m32.T) / norms  # BATCH x ROWS, each query's scores contiguous
        top = np.argpartition(-scores, TOP, axis=1)[:, :TOP]
        picked = np.take_along_axis(scores, top, axis=1)
        order = np.argsort(-picked, axis=1, kind="stable")
        return np.take_along_axis(top, order, axis=1).tolist()

    return run


def line(label, times, extra=""):
    return f"  {label:<40s} best {min(times) * 1e3:8.2f} ms  median {statistics.median(times) * 1e3:8.2f} ms{extra}"


async def main():
    matrix, query = data()
    store = InMemoryVectorStore()
    for i, row in enumerate(matrix.tolist()):
        await store.store(f"k{i}", row, {"i": i})
    q = query.tolist()
    qs = batch_queries().tolist()
    peer = BlasPeer("openblas", "knowledge_vector_store", "numpy_peer")
    batch_peer = BlasPeer("openblas", "knowledge_vector_store", "numpy_batch_peer")
    try:
        import faiss

        normed = (matrix / np.linalg.norm(matrix, axis=1, keepdims=True)).astype("float32")
        index = faiss.IndexFlatIP(DIM)
        index.add(normed)
        fq = (query / np.linalg.norm(query)).astype("float32")[None, :]
    except ImportError:
        index = None
    ours, ours_batch, faiss_times = [], [], []
    peer_times = {t: [] for t in THREAD_COUNTS}
    batch_times = {t: [] for t in THREAD_COUNTS}
    mismatches = 0

    async def run_ours():
        time.sleep(SETTLE)  # after idle: the pool's helpers asleep
        t0 = time.perf_counter()
        hits = await store.search(q, TOP)
        ours.append(time.perf_counter() - t0)
        return [k for k, _ in hits]

    async def run_ours_batch():
        time.sleep(SETTLE)
        t0 = time.perf_counter()
        hits = await asyncio.gather(*(store.search(x, TOP) for x in qs))
        ours_batch.append(time.perf_counter() - t0)
        return [[k for k, _ in h] for h in hits]

    for r in range(ROUNDS):
        answers, batch_answers = [], []
        if r % 2 == 0:
            answers.append(await run_ours())
            batch_answers.append(await run_ours_batch())
        for t in THREAD_COUNTS:
            time.sleep(SETTLE)
            seconds, expected = peer.run(threads=t)
            peer_times[t].append(seconds)
            answers.append([f"k{i}" for i in expected])
            time.sleep(SETTLE)
            seconds, expected = batch_peer.run(threads=t)
            batch_times[t].append(seconds)
            batch_answers.append([[f"k{i}" for i in e] for e in expected])
            time.sleep(SETTLE)
        if r % 2 == 1:
            answers.append(await run_ours())
            batch_answers.append(await run_ours_batch())
        mismatches += any(a != answers[0] for a in answers[1:]) or any(a != batch_answers[0] for a in batch_answers[1:])
        if index is not None:
            t0 = time.perf_counter()
            index.search(fq, TOP)
            faiss_times.append(time.perf_counter() - t0)
    threads, batch_threads = best_threads(peer_times), best_threads(batch_times)
    a, n = statistics.median(ours), statistics.median(peer_times[threads])
    ab, nb = statistics.median(ours_batch), statistics.median(batch_times[batch_threads])
    print(f"vector store search, {ROWS} x {DIM}, top {TOP}, {ROUNDS} rounds (load {os.getloadavg()[0]:.1f})")
    print("one query")
    print(line("quarlo InMemoryVectorStore.search:", ours))
    for t, times in peer_times.items():
        mark = "  <- the peer" if t == threads else ""
        print(line(f"numpy float32 on OpenBLAS, {t:2d} thread(s):", times, f"  [{describe(peer.blas, t)}]{mark}"))
    if faiss_times:
        print(line("FAISS IndexFlatIP (float32):", faiss_times, "  (reference)"))
    print(f"a batch of {BATCH} queries")
    print(line(f"quarlo gather of {BATCH} searches:", ours_batch))
    for t, times in batch_times.items():
        mark = "  <- the peer" if t == batch_threads else ""
        print(line(f"numpy float32 on OpenBLAS, {t:2d} thread(s):", times, f"  [{describe(batch_peer.blas, t)}]{mark}"))
    print(f"  outputs matched (same ordered top {TOP}, every query): {'yes, every round' if not mismatches else f'NO, in {mismatches} of {ROUNDS} rounds'}")
    print(f"  ratio quarlo / numpy float32, medians: one query {a / n:.2f} ({threads} thread(s)), "
          f"batch of {BATCH} {ab / nb:.2f} ({batch_threads} thread(s)) (goal <= 0.5)")
    peer.close()
    batch_peer.close()
    assert not mismatches, "quarlo and numpy disagree on the top ten"


if __name__ == "__main__":
    asyncio.run(main())
