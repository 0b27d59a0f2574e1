"""Cosine scoring of stored vectors against one query: quarlo's CosineScorer against numpy.

Both sides score the same 100,000 candidates of 384 float64 dimensions, with the candidates' norms
stored beforehand (as the SQLite memory store keeps them):
  quarlo: CosineScorer(query).score_many(matrix, norms)  (compensated dot products, GIL released)
  numpy:  (matrix @ query) / (norms * norm(query))        (BLAS matrix-vector product)
Rounds alternate between the two; each figure is the best round in milliseconds. Goal: ratio <= 1.2.
"""
import time

import numpy as np

from quarlo.memory.text import CosineScorer

ROWS, DIM, ROUNDS = 100_000, 384, 7


def main():
    rng = np.random.default_rng(42)
    matrix = rng.standard_normal((ROWS, DIM))
    query = rng.standard_normal(DIM)
    norms = np.sqrt(np.einsum("ij,ij->i", matrix, matrix))
    query_list = query.tolist()
    scorer = CosineScorer(query_list)
    qnorm = float(np.linalg.norm(query))

    def run_quarlo():
        return scorer.score_many(matrix, norms)

    def run_numpy():
        return (matrix @ query) / (norms * qnorm)

    ours, theirs = [], []
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        a = run_quarlo()
        ours.append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        b = run_numpy()
        theirs.append(time.perf_counter() - t0)
    assert np.allclose(np.asarray(a), b, rtol=1e-12, atol=1e-15)
    q, n = min(ours) * 1e3, min(theirs) * 1e3
    print(f"cosine scoring, {ROWS} x {DIM} float64, stored norms")
    print(f"  quarlo CosineScorer.score_many: {q:8.2f} ms")
    print(f"  numpy matrix @ query / norms:   {n:8.2f} ms")
    print(f"  ratio quarlo / numpy: {q / n:.2f} (goal <= 1.2)")


if __name__ == "__main__":
    main()
