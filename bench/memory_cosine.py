"""Cosine scoring of stored vectors against one query: quarlo's CosineScorer against numpy.

Both sides score the same 100,000 candidates of 384 float64 dimensions, with the candidates' norms
stored beforehand (as the SQLite memory store keeps them):
  quarlo: CosineScorer(query).score_many(matrix, norms)  (compensated dot products, GIL released)
  numpy on OpenBLAS (the fair peer): (matrix @ query) / (norms * norm(query)), float64, OpenBLAS
          multi-threaded, in its own interpreter (OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset for it)
  numpy on the reference BLAS: the same in its own interpreter (the older figure, kept for one release)
Rounds alternate between the contenders (the side that goes first changes every round), and each
round checks every peer's scores against quarlo's (first, last and sum). The OpenBLAS peer runs at 1
thread and at one per CPU in every round; its figure is the thread count with the lower median (which
wins flips with the machine's load). Figures are medians in milliseconds, with the best beside them.
Goal: ratio of medians <= 1.2 against numpy on OpenBLAS.
"""
import os
import statistics
import time

import numpy as np

from quarlo.memory.text import CosineScorer

from _blas import THREAD_COUNTS, BlasPeer, best_threads, describe

ROWS, DIM, ROUNDS = 100_000, 384, 9
# OpenBLAS's threads spin for about 0.1 s after each call before they sleep: the pause keeps them off
# quarlo's round.
SETTLE = 0.15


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
    openblas = {t: [] for t in THREAD_COUNTS}
    reference = []

    def run_ours():
        t0 = time.perf_counter()
        a = scorer.score_many(matrix, norms)
        ours.append(time.perf_counter() - t0)
        a = np.asarray(a)
        return [a[0], a[-1], a.sum()]

    for r in range(ROUNDS):
        if r % 2 == 0:
            mine = run_ours()
        checks = []
        for t in THREAD_COUNTS:
            seconds, check = peers["openblas"].run(threads=t)
            openblas[t].append(seconds)
            checks.append((f"openblas/{t}", check))
        seconds, check = peers["reference"].run()
        reference.append(seconds)
        checks.append(("reference", check))
        time.sleep(SETTLE)
        if r % 2 == 1:
            mine = run_ours()
        for name, check in checks:
            # Every peer's answer, every round: the first and last scores and the sum of all.
            assert np.allclose(mine, check, rtol=1e-9, atol=1e-9), (name, mine, check)
    threads = best_threads(openblas)
    med = lambda xs: statistics.median(xs) * 1e3
    q, o, ref = med(ours), med(openblas[threads]), med(reference)
    print(f"cosine scoring, {ROWS} x {DIM} float64, stored norms, {ROUNDS} rounds (load {os.getloadavg()[0]:.1f})")
    print(f"  quarlo CosineScorer.score_many:          p50 {q:8.2f} ms  best {min(ours) * 1e3:8.2f} ms")
    for t, times in openblas.items():
        mark = "  <- the peer" if t == threads else ""
        print(f"  numpy matrix @ query / norms, OpenBLAS:  p50 {med(times):8.2f} ms  best {min(times) * 1e3:8.2f} ms"
              f"  [{describe(peers['openblas'].blas, t)}]{mark}")
    print(f"  outputs matched: first, last and sum of the scores on every side, in all {ROUNDS} rounds")
    print(f"  ratio quarlo / numpy-OpenBLAS (p50): {q / o:.2f} (goal <= 1.2)")
    print(f"  older figure: numpy on the reference BLAS p50 {ref:.2f} ms, ratio {q / ref:.2f}")
    for peer in peers.values():
        peer.close()


if __name__ == "__main__":
    main()
