"""Exhaustive cosine search of the in-memory knowledge vector store against numpy and FAISS.

All sides search the same 100,000 stored vectors of 384 dimensions for the top 10 of one query:
  quarlo: await InMemoryVectorStore.search(query, 10)  (the store keeps the vectors as contiguous
          float32 rows with their norms, screens every row with a bounded float32 estimate on a few
          worker threads without the GIL, and re-scores exactly only the rows that can reach the top 10)
  numpy float32 on OpenBLAS (the fair peer): the same float32 rows and stored norms, argpartition of
          (matrix @ query) / norms and the sorted top 10, in its own interpreter, run at 1 thread and
          at one thread per CPU; its better thread count (lower median) is the figure
  FAISS IndexFlatIP over L2-normalised float32 vectors (for reference; Debian's FAISS is slower than
          numpy here at any thread count)
Rounds alternate, the side that goes first changing every round; each side's timed search follows an
untimed one of its own, and a pause after the peer lets its BLAS threads spin down. Every round checks
that quarlo and the peer return the same ten keys in the same order. Figures: best and median in ms;
the ratio is of medians. Goal: quarlo at most 0.5x numpy's time.
"""
import asyncio
import os
import statistics
import time

import numpy as np

from quarlo.runtime.knowledge.storage_impl import InMemoryVectorStore

from _blas import THREAD_COUNTS, BlasPeer, best_threads, describe

ROWS, DIM, TOP = 100_000, 384, 10
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "9"))
# OpenBLAS's threads spin for about 0.1 s after each call before they sleep.
SETTLE = 0.15


def data():
    rng = np.random.default_rng(7)
    return rng.standard_normal((ROWS, DIM)), rng.standard_normal(DIM)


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


async def main():
    matrix, query = data()
    store = InMemoryVectorStore()
    for i, row in enumerate(matrix.tolist()):
        await store.store(f"k{i}", row, {"i": i})
    q = query.tolist()
    peer = BlasPeer("openblas", "knowledge_vector_store", "numpy_peer")
    try:
        import faiss

        normed = (matrix / np.linalg.norm(matrix, axis=1, keepdims=True)).astype("float32")
        index = faiss.IndexFlatIP(DIM)
        index.add(normed)
        fq = (query / np.linalg.norm(query)).astype("float32")[None, :]
    except ImportError:
        index = None
    ours, faiss_times = [], []
    peer_times = {t: [] for t in THREAD_COUNTS}
    mismatches = 0

    async def run_ours():
        await store.search(q, TOP)  # untimed: each side's timed search follows one of its own
        t0 = time.perf_counter()
        hits = await store.search(q, TOP)
        ours.append(time.perf_counter() - t0)
        return [k for k, _ in hits]

    for r in range(ROUNDS):
        answers = []
        if r % 2 == 0:
            answers.append(await run_ours())
        for t in THREAD_COUNTS:
            seconds, expected = peer.run(warm=True, threads=t)
            peer_times[t].append(seconds)
            answers.append([f"k{i}" for i in expected])
            time.sleep(SETTLE)
        if r % 2 == 1:
            answers.append(await run_ours())
        mismatches += any(a != answers[0] for a in answers[1:])
        if index is not None:
            t0 = time.perf_counter()
            index.search(fq, TOP)
            faiss_times.append(time.perf_counter() - t0)
    threads = best_threads(peer_times)
    a, n = statistics.median(ours) * 1e3, statistics.median(peer_times[threads]) * 1e3
    print(f"vector store search, {ROWS} x {DIM}, top {TOP}, {ROUNDS} rounds (load {os.getloadavg()[0]:.1f})")
    print(f"  quarlo InMemoryVectorStore.search:     best {min(ours) * 1e3:8.2f} ms  median {a:8.2f} ms")
    for t, times in peer_times.items():
        mark = "  <- the peer" if t == threads else ""
        print(f"  numpy float32 on OpenBLAS, {t:2d} thread(s): best {min(times) * 1e3:8.2f} ms  "
              f"median {statistics.median(times) * 1e3:8.2f} ms  [{describe(peer.blas, t)}]{mark}")
    if faiss_times:
        print(f"  FAISS IndexFlatIP (float32):            best {min(faiss_times) * 1e3:8.2f} ms  (reference)")
    print(f"  outputs matched (same ordered top {TOP}): {'yes, every round' if not mismatches else f'NO, in {mismatches} of {ROUNDS} rounds'}")
    print(f"  ratio quarlo / numpy float32 ({threads} thread(s)), medians: {a / n:.2f} (goal <= 0.5)")
    peer.close()
    assert not mismatches, "quarlo and numpy disagree on the top ten"


if __name__ == "__main__":
    asyncio.run(main())
