"""Cosine scoring of stored vectors against one query: quarlo's CosineScorer against numpy.

Both sides score the same 100,000 candidates of 384 float64 dimensions, with the candidates' norms
stored beforehand (as the SQLite memory store keeps them):
  quarlo: CosineScorer(query).score_many(matrix, norms)  (compensated dot products, GIL released)
  numpy on OpenBLAS (the fair peer): (matrix @ query) / (norms * norm(query)), float64, OpenBLAS
          multi-threaded, in its own interpreter (OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset for it)
  numpy on the reference BLAS: the same in its own interpreter (the older figure, kept for one release)
Rounds alternate between the contenders, and each round checks every peer's scores against quarlo's
(first, last and sum); each figure is the best round in milliseconds. Goal: ratio <= 1.2 against numpy
on OpenBLAS.
"""
import time

import numpy as np

from quarlo.memory.text import CosineScorer

from _blas import BlasPeer, describe

ROWS, DIM, ROUNDS = 100_000, 384, 7


def data():
    rng = np.random.default_rng(42)
    matrix = rng.standard_normal((ROWS, DIM))
    query = rng.standard_normal(DIM)
    return matrix, query, np.sqrt(np.einsum("ij,ij->i", matrix, matrix))


def numpy_peer():
    """The peer, run in its own interpreter by BlasPeer; answers a checksum of its scores."""
    matrix, query, norms = data()
    qnorm = float(np.linalg.norm(query))

    def run():
        scores = (matrix @ query) / (norms * qnorm)
        return [float(scores[0]), float(scores[-1]), float(scores.sum())]

    return run


def main():
    matrix, query, norms = data()
    scorer = CosineScorer(query.tolist())
    peers = {"openblas": BlasPeer("openblas", "memory_cosine", "numpy_peer"),
             "reference": BlasPeer("reference", "memory_cosine", "numpy_peer")}
    ours = []
    theirs = {name: [] for name in peers}
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        a = scorer.score_many(matrix, norms)
        ours.append(time.perf_counter() - t0)
        a = np.asarray(a)
        mine = [a[0], a[-1], a.sum()]
        for name, peer in peers.items():
            seconds, check = peer.run()
            theirs[name].append(seconds)
            # Every peer's answer, every round: the first and last scores and the sum of all.
            assert np.allclose(mine, check, rtol=1e-9, atol=1e-9), (name, mine, check)
    q = min(ours) * 1e3
    o, r = (min(theirs[n]) * 1e3 for n in ("openblas", "reference"))
    print(f"cosine scoring, {ROWS} x {DIM} float64, stored norms")
    print(f"  quarlo CosineScorer.score_many:          {q:8.2f} ms")
    print(f"  numpy matrix @ query / norms, OpenBLAS:  {o:8.2f} ms  [{describe(peers['openblas'].blas)}]")
    print(f"  ratio quarlo / numpy-OpenBLAS: {q / o:.2f} (goal <= 1.2)")
    print(f"  older figure: numpy on the reference BLAS {r:.2f} ms, ratio {q / r:.2f}")
    for peer in peers.values():
        peer.close()


if __name__ == "__main__":
    main()
