"""Hybrid memory search over a SQLite store: 10,000 and then 100,000 memories (BENCH_ROWS, a
comma-separated list of sizes, picks others) with 384-dimension vectors, warm caches, top 10.

  quarlo: await HybridStrategy(embedder).retrieve(plan, policy, MemoryReadRepository(SQLiteBackend))
          (the SQLite store ranks the plan itself over its vector cache and its per-tenant lexical cache:
          composite keyword scoring over every record of the tenant, cosine, the 0.5 blend, the sort and
          the cut to 10; only the 10 hits become records)
  numpy (the fair peer): the same caches and the same formula: the tenant's rows read once into a
          float32 matrix with its norms (and the float64 rows for the exact re-score), per-token
          posting lists and the records' wall-clock times; per query the inverse document frequencies
          of the query tokens over the list, the keyword share, the recency decay with the type's
          half-life, the composite score with the policy's weights and the type's boost, the cosine by
          a float32 BLAS matrix-vector product, the 0.5 blend, argpartition of the RESCORE best, their
          cosines re-scored exactly in float64 (as quarlo's screen does), and the sorted top 10 (equal
          scores newest first, then id). Run at 1 thread and at one per CPU in every round: which
          wins flips with the machine's load, so its better median is the peer's figure. Its ordered
          top 10 is checked equal to quarlo's in every round, at both thread counts.
  python (older figure, kept for one release): every row re-read and re-tokenised per query, another
          formula.
After the comparison: the first query after another sqlite3 connection rewrote 100 of the records
(text, time and vector), timed per round with the query after it beside it (goal: at most 10 ms; the
store reads back only the changed rows into both caches).
Rounds alternate between the contenders; in each, a contender's timed query follows an untimed one
of its own (warm caches and threads on both sides), and a pause after the peer's lets its BLAS threads
spin down before quarlo's; the side that goes first changes every round. Figures are per query
(best and median); the ratio is of medians. Goal at each size: at most 0.5x the numpy peer's time with the same
ordered top 10.
"""
import asyncio
import datetime as dt
import json
import math
import os
import re
import sqlite3
import statistics
import sys
import tempfile
import time

import numpy as np

from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.plan import MemoryPlan, StrategyType
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.repositories import MemoryReadRepository
from quarlo.memory.profiles import profile_for
from quarlo.memory.strategy import HybridStrategy
from quarlo.memory.types import MemoryType

from _blas import THREAD_COUNTS, BlasPeer, best_threads, describe

SIZES = [int(n) for n in os.environ.get("BENCH_ROWS", "10000,100000").split(",")]
DIM = 384
# Rounds per size (BENCH_ROUNDS overrides): more where a round is short.
ROUNDS = {10000: 21, 100000: 9}
# OpenBLAS's threads spin for about 0.1 s after each call before they sleep: the pause keeps them off
# quarlo's query (each side's timed query follows an untimed one of its own, so neither starts cold).
SETTLE = 0.15
WORDS = [f"w{i}" for i in range(2000)]
# Rows the peer's float32 screen passes on to the exact float64 re-score.
RESCORE = 64


class Embedder:
    def __init__(self, vector):
        self.vector = vector

    async def embed(self, text):
        return self.vector


def load(path, matrix, contents):
    rows = len(contents)
    SQLiteBackend(path).close()
    now = dt.datetime.now()
    with sqlite3.connect(path) as conn:
        conn.executemany(
            "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, embedding_json) "
            "VALUES (?, ?, 'fact', 't', ?, ?, ?)",
            ((f"r{i:06}", contents[i], (now - dt.timedelta(minutes=i)).isoformat(),
              (now - dt.timedelta(minutes=i)).isoformat(), json.dumps(matrix[i].tolist())) for i in range(rows)))


def python_plan(conn, matrix, norms, query_vec, query_text, k=10):
    rows = conn.execute("SELECT id, content, created_at FROM memory_records WHERE tenant = 't'").fetchall()
    q_tokens = set(re.findall(r"\w+", query_text.lower()))
    docs = [set(re.findall(r"\w+", r[1].lower())) for r in rows]
    df = {t: sum(1 for d in docs if t in d) for t in q_tokens}
    idf = {t: math.log((len(docs) + 1) / (df[t] + 1)) + 1 for t in q_tokens}
    total_idf = sum(idf.values()) or 1.0
    now = dt.datetime.now()
    cos = (matrix @ query_vec) / (norms * np.linalg.norm(query_vec))
    scored = []
    for i, (rid, content, created) in enumerate(rows):
        kw = sum(idf[t] for t in q_tokens if t in docs[i]) / total_idf
        age = (now - dt.datetime.fromisoformat(created)).total_seconds() / 86400
        recency = 0.5 ** (age / 90)
        composite = 0.2 * kw + 0.1 * recency
        scored.append((-(0.5 * composite + 0.5 * float(cos[i])), rid))
    scored.sort()
    return [rid for _, rid in scored[:k]]


DAY0 = dt.datetime(1, 1, 1)
WEIGHTS = dict(entity=0.3, concept=0.4, keyword=0.2, recency=0.1, importance=0.2)
SEMANTIC = 0.5


class NumpyPeer:
    """The caches: the rows of the tenant read once, their tokens as posting lists, their times."""

    def __init__(self, conn, matrix):
        rows = conn.execute("SELECT id, content, created_at, importance_score FROM memory_records "
                            "WHERE tenant = 't' ORDER BY rowid").fetchall()
        self.ids = [r[0] for r in rows]
        self.created_text = [r[2] for r in rows]
        postings = {}
        for i, (_, content, _, _) in enumerate(rows):
            for token in set(re.findall(r"\w+", content.lower())):
                postings.setdefault(token, []).append(i)
        self.postings = {t: np.asarray(v) for t, v in postings.items()}
        self.min_df = min((len(v) for v in self.postings.values()), default=0)
        self.wall = np.array([(dt.datetime.fromisoformat(r[2]) - DAY0).total_seconds() for r in rows])
        self.importance = np.array([r[3] or 0.0 for r in rows])
        self.matrix = matrix
        self.m32 = matrix.astype(np.float32)
        self.norms = np.sqrt(np.einsum("ij,ij->i", matrix, matrix))
        self.norms32 = self.norms.astype(np.float32)
        profile = profile_for(MemoryType.FACT)
        self.half_life, self.boost = float(profile.half_life_days), float(profile.retrieval_boost)

    def query(self, vector, text, k=10):
        n = len(self.ids)
        idf = lambda df: max(0.0, math.log(1.0 + (n - df + 0.5) / (df + 0.5)))
        tokens = list(dict.fromkeys(re.findall(r"\w+", text.lower())))
        max_idf = idf(self.min_df) if self.postings else 1.0
        weights = [idf(len(self.postings[t])) if t in self.postings else max_idf for t in tokens]
        keyword = np.zeros(n)
        denom = sum(weights)
        if tokens and denom > 0:
            for t, w in zip(tokens, weights):
                if t in self.postings:
                    keyword[self.postings[t]] += w
            keyword /= denom
        now = (dt.datetime.now() - DAY0).total_seconds()
        recency = np.minimum(1.0, np.exp(-((now - self.wall) / 86400.0) / self.half_life))
        w = WEIGHTS
        relevance = w["keyword"] * keyword + w["recency"] * recency
        composite = np.clip(((1 - w["importance"]) * relevance + w["importance"] * self.importance) * self.boost, 0, 1)
        qnorm = np.linalg.norm(vector)
        cosine = (self.m32 @ (vector / qnorm).astype(np.float32)) / self.norms32
        screen = (1 - SEMANTIC) * composite + SEMANTIC * cosine
        near = np.argpartition(-screen, RESCORE)[:RESCORE]
        exact = (self.matrix[near] @ vector) / (self.norms[near] * qnorm)
        total = dict(zip(near.tolist(), ((1 - SEMANTIC) * composite[near] + SEMANTIC * exact).tolist()))
        top = sorted(total, key=lambda i: (-total[i], _desc(self.created_text[i]), self.ids[i]))[:k]
        return [self.ids[i] for i in top]


def _desc(text):
    return tuple(-ord(c) for c in text)


def data(rows):
    rng = np.random.default_rng(11)
    matrix = np.round(rng.standard_normal((rows, DIM)) * 8) / 8
    contents = [" ".join(rng.choice(WORDS, 8)) for _ in range(rows)]
    return matrix, contents, rng.standard_normal(DIM), "w1 w2 w3"


def numpy_peer(path, rows):
    """The peer, run by BlasPeer in its own interpreter on OpenBLAS: its caches are built here, once."""
    matrix, _, query_vec, query_text = data(rows)
    peer = NumpyPeer(sqlite3.connect(path), matrix)
    return lambda: peer.query(query_vec, query_text)


def bench(rows):
    matrix, contents, query_vec, query_text = data(rows)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "search.db")
        load(path, matrix, contents)
        store = SQLiteBackend(path)
        strategy = HybridStrategy(Embedder(query_vec.tolist()))
        repo = MemoryReadRepository(store)
        policy = MemoryPolicy.for_tenant("t")
        loop = asyncio.new_event_loop()

        def ours():
            plan = MemoryPlan(strategy=StrategyType.HYBRID, query=query_text, top_k=10)
            return loop.run_until_complete(strategy.retrieve(plan, policy, repo))

        ours()  # warms the vector cache
        conn = sqlite3.connect(path)
        norms = np.sqrt(np.einsum("ij,ij->i", matrix, matrix))
        peer = BlasPeer("openblas", "memory_search", "numpy_peer", path=path, rows=rows)
        a, c = [], []
        b = {t: [] for t in THREAD_COUNTS}
        rounds = int(os.environ.get("BENCH_ROUNDS", ROUNDS.get(rows, 9)))

        def run_ours():
            ours()  # untimed: each contender's timed query follows one of its own
            t0 = time.perf_counter()
            hits = ours()
            a.append(time.perf_counter() - t0)
            return [h.entry.id for h in hits]

        for r in range(rounds):
            if r % 2 == 0:
                got = run_ours()
            tops = []
            for t in THREAD_COUNTS:
                seconds, peer_top = peer.run(warm=True, threads=t)
                b[t].append(seconds)
                tops.append((t, peer_top))
                time.sleep(SETTLE)
            if r % 2 == 1:
                got = run_ours()
            for t, peer_top in tops:
                assert got == peer_top, (rows, r, t, got, peer_top)
            if r < 2:
                t0 = time.perf_counter()
                python_plan(conn, matrix, norms, query_vec, query_text)
                c.append(time.perf_counter() - t0)
        blas = peer.blas
        peer.close()
        conn.close()
        after_writes, warm = other_writer(ours, path, matrix, contents, rounds)
        store.close()
        loop.close()
    threads = best_threads(b)
    best = b[threads]
    print(f"hybrid search, {rows} memories x {DIM} dims, top 10 (warm caches), {rounds} rounds "
          f"(load {os.getloadavg()[0]:.1f})")
    print(f"  quarlo: best {min(a) * 1e3:.1f} ms, p50 {statistics.median(a) * 1e3:.1f} ms")
    for t, times in b.items():
        mark = "  <- the peer" if t == threads else ""
        print(f"  numpy peer (same caches and formula, {describe(blas, t)}): best {min(times) * 1e3:.1f} ms, "
              f"p50 {statistics.median(times) * 1e3:.1f} ms{mark}")
    print(f"  outputs matched: the same ordered top 10 on both sides, at both thread counts, in all {rounds} rounds")
    print(f"  ratio (p50): {statistics.median(a) / statistics.median(best):.2f}x (goal <= 0.5x)")
    print(f"  older figure: python (sqlite3 re-read + numpy) best {min(c) * 1e3:.1f} ms, "
          f"ratio {statistics.median(a) / statistics.median(c):.2f}x")
    print(f"  first query after another connection wrote 100 of the {rows} records: p50 "
          f"{statistics.median(after_writes) * 1e3:.1f} ms, best {min(after_writes) * 1e3:.1f} ms, worst "
          f"{max(after_writes) * 1e3:.1f} ms (the next query p50 {statistics.median(warm) * 1e3:.1f} ms; the "
          f"repair's share, first minus next per round, p50 "
          f"{statistics.median(f - n for f, n in zip(after_writes, warm)) * 1e3:.1f} ms; goal <= 10 ms)")


def other_writer(ours, path, matrix, contents, rounds):
    """The first query after another sqlite3 connection rewrote 100 records (new texts, times and
    vectors), and the query after it: the store reads back the changed rows only."""
    first, next_ = [], []
    for r in range(rounds):
        stamp = dt.datetime.now().isoformat()
        base = (r * 100) % len(contents)
        changed = [(i + base) % len(contents) for i in range(100)]
        with sqlite3.connect(path) as conn:
            conn.executemany(
                "UPDATE memory_records SET content = ?, updated_at = ?, embedding_json = ?, version = ? "
                "WHERE tenant = 't' AND id = ?",
                ((contents[(i + 1) % len(contents)], stamp, json.dumps(matrix[(i + 1) % len(contents)].tolist()),
                  r + 2, f"r{i:06}") for i in changed))
        t0 = time.perf_counter()
        ours()
        first.append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        ours()
        next_.append(time.perf_counter() - t0)
    return first, next_


def main():
    for rows in SIZES:
        bench(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
