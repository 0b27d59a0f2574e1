"""Exhaustive cosine search of the in-memory knowledge vector store against numpy and FAISS.

All sides search the same 100,000 stored vectors of 384 dimensions for the top 10 of one query:
  quarlo: await InMemoryVectorStore.search(query, 10)  (float64 results, compensated sums, stored
          norms: the store also keeps the vectors as contiguous float32 rows, screens every row with
          a bounded float32 estimate on a few worker threads without the GIL, and scores exactly only
          the rows that can reach the top 10, so its keys and scores are the exact scan's)
  numpy on OpenBLAS (the fair peer): argpartition of (matrix @ query) / (norms * |query|), float64,
          OpenBLAS multi-threaded, in its own interpreter
  FAISS IndexFlatIP over L2-normalised float32 vectors (for reference: float32, so its scores differ
          in the last digits)
Rounds alternate; each figure is the best round in milliseconds. Both float64 sides must return the
same ten keys. Goal: quarlo at most 0.5x numpy's time.
"""
import asyncio
import time

import numpy as np

from quarlo.runtime.knowledge.storage_impl import InMemoryVectorStore

from _blas import BlasPeer, describe

ROWS, DIM, TOP, ROUNDS = 100_000, 384, 10, 7


def data():
    rng = np.random.default_rng(7)
    return rng.standard_normal((ROWS, DIM)), rng.standard_normal(DIM)


def numpy_peer():
    matrix, query = data()
    norms = np.sqrt(np.einsum("ij,ij->i", matrix, matrix))
    qnorm = float(np.linalg.norm(query))

    def run():
        scores = (matrix @ query) / (norms * qnorm)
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
    ours, numpy_times, faiss_times = [], [], []
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        hits = await store.search(q, TOP)
        ours.append(time.perf_counter() - t0)
        seconds, expected = peer.run()
        numpy_times.append(seconds)
        if index is not None:
            t0 = time.perf_counter()
            index.search(fq, TOP)
            faiss_times.append(time.perf_counter() - t0)
    assert [k for k, _ in hits] == [f"k{i}" for i in expected], "quarlo and numpy disagree on the top ten"
    a, n = min(ours) * 1e3, min(numpy_times) * 1e3
    print(f"vector store search, {ROWS} x {DIM}, top {TOP}")
    print(f"  quarlo InMemoryVectorStore.search: {a:8.2f} ms")
    print(f"  numpy on OpenBLAS:                 {n:8.2f} ms  [{describe(peer.blas)}]")
    if faiss_times:
        print(f"  FAISS IndexFlatIP (float32):       {min(faiss_times) * 1e3:8.2f} ms  (reference)")
    print(f"  ratio quarlo / numpy: {a / n:.2f} (goal <= 0.5)")
    peer.close()


if __name__ == "__main__":
    asyncio.run(main())
