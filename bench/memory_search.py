"""Hybrid memory search over a SQLite store: 100,000 memories with 384-dimension vectors, warm cache.

  quarlo: await HybridStrategy(embedder).retrieve(plan, policy, MemoryReadRepository(SQLiteBackend))
          (the SQLite store ranks the plan itself over its vector cache and its per-tenant lexical cache:
          composite keyword scoring over every record of the tenant, cosine, the 0.5 blend, the sort and
          the cut to 10; only the 10 hits become records)
  python: the same plan with sqlite3 and numpy: every row of the tenant read with sqlite3, cosine over
          a cached float64 matrix, IDF-weighted token overlap plus recency in Python, the same blend,
          sorted, top 10
Rounds alternate between the two; figures are per query (best and median). Goal: at most 0.2x the Python
time, p50 under 15 ms.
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
from quarlo.memory.strategy import HybridStrategy

ROWS = int(os.environ.get("BENCH_ROWS", "100000"))
DIM, ROUNDS = 384, int(os.environ.get("BENCH_ROUNDS", "5"))
WORDS = [f"w{i}" for i in range(2000)]


class Embedder:
    def __init__(self, vector):
        self.vector = vector

    async def embed(self, text):
        return self.vector


def load(path, matrix, contents):
    SQLiteBackend(path).close()
    now = dt.datetime.now()
    with sqlite3.connect(path) as conn:
        conn.executemany(
            "INSERT INTO memory_records (id, content, memory_type, tenant, created_at, updated_at, embedding_json) "
            "VALUES (?, ?, 'fact', 't', ?, ?, ?)",
            ((f"r{i:06}", contents[i], (now - dt.timedelta(minutes=i)).isoformat(),
              (now - dt.timedelta(minutes=i)).isoformat(), json.dumps(matrix[i].tolist())) for i in range(ROWS)))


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


def main():
    rng = np.random.default_rng(11)
    matrix = np.round(rng.standard_normal((ROWS, DIM)) * 8) / 8
    contents = [" ".join(rng.choice(WORDS, 8)) for _ in range(ROWS)]
    query_vec = rng.standard_normal(DIM)
    query_text = "w1 w2 w3"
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
        a, b = [], []
        for _ in range(ROUNDS):
            t0 = time.perf_counter()
            hits = ours()
            a.append(time.perf_counter() - t0)
            t0 = time.perf_counter()
            python_plan(conn, matrix, norms, query_vec, query_text)
            b.append(time.perf_counter() - t0)
        assert len(hits) == 10
        store.close()
    print(f"hybrid search, {ROWS} memories x {DIM} dims, top 10 (warm cache)")
    print(f"  quarlo: best {min(a) * 1e3:.1f} ms, p50 {statistics.median(a) * 1e3:.1f} ms")
    print(f"  python (sqlite3 + numpy): best {min(b) * 1e3:.1f} ms, p50 {statistics.median(b) * 1e3:.1f} ms")
    print(f"  ratio (p50): {statistics.median(a) / statistics.median(b):.2f}x (goal <= 0.2x, p50 < 15 ms)")


if __name__ == "__main__":
    sys.exit(main())
