"""Letting go of a large fitted keyword scorer on the event loop: how long the loop step that drops it runs.

Entries: N (default 100,000) memory entries with short varied contents. quarlo: a KeywordScorer fitted on
them; the peer: the same statistics in plain Python (re's \\w+ tokens of the lower-cased content, one token
-> count dict per entry, the document frequencies and the BM25 IDF per token), the usual shape of a
hand-written keyword index. Both IDF tables are compared every round. In each round a task on a running
loop drops the fitted object (its last reference) in one step, a 1 ms ticker running beside it; the
figures are that step's wall time and the ticker's longest lateness (full collections included: the
ticker counts every step), the median over alternating rounds (order flipped every round).
Goal: quarlo's step at most 2 ms.
"""
import asyncio
import gc
import math
import os
import re
import statistics
import time
from types import SimpleNamespace as NS

from quarlo.memory.scoring import KeywordScorer

N, ROUNDS = int(os.environ.get("BENCH_N", "100000")), int(os.environ.get("BENCH_ROUNDS", "5"))
WORD = re.compile(r"\w+")


def entries():
    return [NS(id=f"e{i}", content=f"note {i} about budget {i % 97} travel {i % 13} plan{i % 1009}")
            for i in range(N)]


class PeerIndex:
    __slots__ = ("docs", "idf")

    def __init__(self, items):
        self.docs = []
        df = {}
        for e in items:
            counts = {}
            for t in WORD.findall(e.content.lower()):
                counts[t] = counts.get(t, 0) + 1
            self.docs.append(counts)
            for t in counts:
                df[t] = df.get(t, 0) + 1
        n = len(self.docs)
        self.idf = {t: math.log(1 + (n - d + 0.5) / (d + 0.5)) for t, d in df.items()}


def fit_quarlo(items):
    k = KeywordScorer()
    k.fit(items)
    return k, dict(k._idf)


def fit_peer(items):
    p = PeerIndex(items)
    return p, p.idf


async def timed_drop(holder):
    lateness = []
    stop = False

    async def ticker():
        while not stop:
            t = time.perf_counter()
            await asyncio.sleep(0.001)
            lateness.append(time.perf_counter() - t - 0.001)

    tick = asyncio.ensure_future(ticker())
    await asyncio.sleep(0.02)
    t0 = time.perf_counter()
    holder.clear()  # the last reference: the whole index is let go of in this step
    step = time.perf_counter() - t0
    await asyncio.sleep(0.05)
    stop = True
    await tick
    return step, max(lateness)


def main():
    items = entries()
    results = {"quarlo": [], "python": []}
    matched = True
    for r in range(ROUNDS):
        idfs = {}
        for side in (("quarlo", "python") if r % 2 == 0 else ("python", "quarlo")):
            holder = list((fit_quarlo if side == "quarlo" else fit_peer)(items))
            idfs[side] = holder.pop()
            gc.collect()
            step, late = asyncio.run(timed_drop(holder))
            results[side].append((step, late))
        q, p = idfs["quarlo"], idfs["python"]
        matched = matched and q.keys() == p.keys() and all(math.isclose(q[t], p[t], rel_tol=1e-12) for t in q)
    print(f"dropping a fitted keyword index of {N} entries on the loop, {ROUNDS} alternating rounds (median)")
    for side, peer in (("quarlo", "KeywordScorer"), ("python", "plain-Python token dicts + IDF (slotted)")):
        step = statistics.median(s for s, _ in results[side]) * 1e3
        late = statistics.median(t for _, t in results[side]) * 1e3
        print(f"  {side:6s} {peer:42s} drop step {step:8.2f} ms   ticker worst lateness {late:8.2f} ms")
    qs = statistics.median(s for s, _ in results["quarlo"])
    ps = statistics.median(s for s, _ in results["python"])
    print(f"  ratio drop step quarlo / python: {qs / ps:.3f} (goal: quarlo's step <= 2 ms); "
          f"IDF tables matched every round: {matched}")


if __name__ == "__main__":
    main()
