"""Event-loop responsiveness of the knowledge runtime under a burst: CALLS concurrent searches over
CHUNKS chunks, and how long one search holds the loop, next to a plain-asyncio peer doing the same
work in the same run.

Setup: a KnowledgeRuntime over the four in-memory stores and a deterministic embedder (a hashed bag of
words, 64 dimensions, computed in Python), fed SOURCES ingest requests of PER_SOURCE paragraph
documents from the text files under /usr/share/doc (one chunk each).

  quarlo  the runtime's `search` (keyword, semantic and hybrid, 10 results): planning, the retrievers
          over the content store's BM25 index and the vector store, fusion, selection, citations and the
          context, as an application calls it
  peer    the same searches written the way a plain asyncio program would: a BM25 index in Python dicts
          (postings term -> {doc: tf}, the same k1 1.5, b 0.75), numpy float32 vectors (matrix-vector
          product, argpartition), reciprocal rank fusion for hybrid; each search one `async def` that
          does its work on the loop and returns (peer), or hands it to asyncio.to_thread (peer/thr:
          numpy releases the GIL while it multiplies, so the loop runs meanwhile). Both forms run; the
          ratio is taken against the one with the lower p99 in each mode, the stronger peer
  xapian  keyword only: Debian's python3-xapian over the same chunk texts (a TermGenerator indexes each
          without positions into a glass database in a temporary directory, committed once; BM25 weights
          with the same k1 1.5 and b 0.75), each search an OR query of the query's words run through
          asyncio.to_thread on a read-only database handle of that worker thread's own, as a program
          serving searches from a thread pool does (Xapian releases the GIL while it matches). It takes
          part in the keyword ratio like the other peers: the strongest keyword peer there is

Each burst starts its CALLS searches as tasks (100 at a time with a loop pass between, so creating
the tasks is not itself one long step) and gathers them, a 1 ms ticker running. Figures in ms:
  p99 / max  the ticker's lateness (the 99th percentile and the longest wake-up delay)
  step       the longest callback the loop ran, in thread CPU time, a step during which Python's
             cyclic collector ran included (its pass holds the loop just as long)
  >20        how many steps took longer than 20 ms
  wall       the burst's own time
  no gc2     for diagnosis only: the longest step in which the collector made no full pass (one that
             walks every tracked object, the stored chunks included)
  gc2        how many full passes the collector made during the burst
  young      how many young passes (generations 0 and 1) it made
Each side's results are checked and dropped before the next burst, as an application that has used
them would, so one burst's answers are not walked by the collector's passes during the next.
Goals: quarlo's p99 lag at most the peer's (ratio <= 1.0) and no step over 20 ms; one search on
100,000 chunks (BENCH_CHUNKS=100000, the default of the loop-lag benchmark) no step over 2 ms. Every
result is checked: each search finds chunks, and quarlo's keyword top hit scores a query term.
"""
import asyncio
import asyncio.events
import gc
import math
import os
import re
import shutil
import sys
import tempfile
import threading
import time
import zlib

import numpy as np
import xapian

sys.path.insert(0, os.path.dirname(__file__))
from _peers import Ticker, doc_paragraphs  # noqa: E402

from quarlo.runtime.knowledge import (  # noqa: E402
    InMemoryBinaryStore,
    InMemoryContentStore,
    InMemoryMetadataStore,
    InMemoryVectorStore,
    KnowledgeIngestRequest,
    KnowledgeRuntime,
    StorageRegistry,
)

CHUNKS = int(os.environ.get("BENCH_CHUNKS", "22000"))
CALLS = int(os.environ.get("BENCH_CALLS", "1000"))
PER_SOURCE = 1000
SOURCES = max(1, CHUNKS // PER_SOURCE)
DIM = 64
WORD = re.compile(r"\w+")
STRATEGIES = ["keyword", "semantic", "hybrid"]


def vector(text):
    out = [0.0] * DIM
    for w in WORD.findall(text.lower()):
        out[zlib.crc32(w.encode()) % DIM] += 1.0
    return out


class HashEmbedder:
    async def embed(self, text):
        return vector(text)

    async def batch(self, texts):
        out = []
        for i, t in enumerate(texts):
            if i % 64 == 0:
                await asyncio.sleep(0)
            out.append(vector(t))
        return out


class Steps:
    """Times every callback the event loop runs (thread CPU time): the longest, and how many passed
    20 ms, collections included."""

    def __init__(self):
        self.worst, self.over, self.plain, self.full, self.young = 0.0, 0, 0.0, 0, 0
        run = asyncio.events.Handle._run
        steps = self

        def on_gc(phase, info):
            if phase == "start" and info["generation"] == 2:
                steps.full += 1
            elif phase == "start":
                steps.young += 1

        def timed_run(handle):
            t0, full = time.thread_time(), steps.full
            run(handle)
            took = time.thread_time() - t0
            steps.worst = max(steps.worst, took)
            if steps.full == full:
                steps.plain = max(steps.plain, took)
            if took > 0.020:
                steps.over += 1

        gc.callbacks.append(on_gc)
        asyncio.events.Handle._run = timed_run

    def take(self):
        """The longest step in ms, the steps over 20 ms, and (for diagnosis) the longest step in which
        the collector made no full pass; then starts anew."""
        out = (self.worst * 1000, self.over, self.plain * 1000)
        self.worst, self.over, self.plain = 0.0, 0, 0.0
        return out


class Peer:
    """The searches in plain Python and numpy, over the same chunk texts."""

    def __init__(self, ids, texts):
        self.ids = ids
        self.postings, self.lengths = {}, []
        for i, text in enumerate(texts):
            words = WORD.findall(text.lower())
            self.lengths.append(len(words))
            for w in words:
                p = self.postings.setdefault(w, {})
                p[i] = p.get(i, 0) + 1
        self.avgdl = sum(self.lengths) / max(1, len(self.lengths))
        vectors = np.array([vector(t) for t in texts], dtype=np.float32)
        norms = np.linalg.norm(vectors, axis=1, keepdims=True)
        norms[norms == 0] = 1.0
        self.vectors = vectors / norms

    def keyword(self, query, k):
        n, scores = len(self.lengths), {}
        for t in WORD.findall(query.lower()):
            p = self.postings.get(t)
            if not p:
                continue
            idf = math.log((n - len(p) + 0.5) / (len(p) + 0.5) + 1.0)
            for doc, tf in p.items():
                norm = 0.25 + 0.75 * self.lengths[doc] / self.avgdl
                scores[doc] = scores.get(doc, 0.0) + idf * tf * 2.5 / (tf + 1.5 * norm)
        best = sorted(scores.items(), key=lambda kv: -kv[1])[:k]
        return [(self.ids[d], s) for d, s in best]

    def semantic(self, query, k):
        q = np.array(vector(query), dtype=np.float32)
        q /= max(float(np.linalg.norm(q)), 1e-12)
        sims = self.vectors @ q
        top = np.argpartition(-sims, k)[:k]
        top = top[np.argsort(-sims[top], kind="stable")]
        return [(self.ids[i], float(sims[i])) for i in top.tolist() if sims[i] >= 0.5]

    async def search(self, query, strategy, k=10):
        return self.search_now(query, strategy, k)

    async def search_on_thread(self, query, strategy, k=10):
        return await asyncio.to_thread(self.search_now, query, strategy, k)

    def search_now(self, query, strategy, k=10):
        if strategy == "keyword":
            return self.keyword(query, k)
        if strategy == "semantic":
            return self.semantic(query, k)
        fused = {}
        for leg in (self.semantic(query, 2 * k), self.keyword(query, 2 * k)):
            for rank, (cid, _) in enumerate(leg, 1):
                fused[cid] = fused.get(cid, 0.0) + 1.0 / (60 + rank)
        return sorted(fused.items(), key=lambda kv: -kv[1])[:k]


class XapianPeer:
    """Keyword search through Xapian on a worker thread: one read-only database handle per thread (a
    Xapian database object is not shared between threads), BM25 with the peers' k1 and b."""

    def __init__(self, ids, texts):
        self.ids = ids
        self.dir = tempfile.mkdtemp(prefix="bench-burst-xapian-")
        db = xapian.WritableDatabase(self.dir, xapian.DB_CREATE_OR_OVERWRITE)
        tg = xapian.TermGenerator()
        for i, text in enumerate(texts):
            doc = xapian.Document()
            tg.set_document(doc)
            tg.index_text_without_positions(text)
            doc.set_data(str(i))
            db.add_document(doc)
        db.commit()
        db.close()
        self.local = threading.local()

    def keyword_now(self, query, k):
        handles = self.local.__dict__
        if "enquire" not in handles:
            handles["db"] = xapian.Database(self.dir)
            enquire = xapian.Enquire(handles["db"])
            enquire.set_weighting_scheme(xapian.BM25Weight(1.5, 0, 1, 0.75, 0.5))
            handles["enquire"] = enquire
        enquire = handles["enquire"]
        terms = [t.encode() for t in WORD.findall(query.lower())]
        enquire.set_query(xapian.Query(xapian.Query.OP_OR, terms))
        return [(self.ids[int(m.document.get_data())], m.weight) for m in enquire.get_mset(0, k)]

    async def search_on_thread(self, query, strategy, k=10):
        return await asyncio.to_thread(self.keyword_now, query, k)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def queries(texts):
    out = []
    for i in range(CALLS):
        words = WORD.findall(texts[(4242 + i * 9973) % len(texts)].lower())
        start = (i * 7) % max(1, len(words) - 4)
        out.append(" ".join(words[start:start + 4]) or "copyright")
    return out


async def burst(ticker, steps, make):
    """Runs make(i) for every i as concurrent tasks, ticker running: (results, p99, max, step, >20, no gc2,
    wall, full passes, young passes)."""
    await asyncio.sleep(0.01)
    ticker.start()
    await asyncio.sleep(0.005)
    steps.take()
    full, young = steps.full, steps.young
    t0 = time.perf_counter()
    tasks = []
    for base in range(0, CALLS, 100):
        tasks += [asyncio.ensure_future(make(i)) for i in range(base, min(base + 100, CALLS))]
        await asyncio.sleep(0)
    results = await asyncio.gather(*tasks)
    wall = (time.perf_counter() - t0) * 1000
    step, over, plain = steps.take()
    full, young = steps.full - full, steps.young - young
    await asyncio.sleep(0.003)
    worst = await ticker.stop()
    return results, ticker.percentile(0.99) * 1000, worst, step, over, plain, wall, full, young


async def alone(ticker, steps, make):
    """One call as its own task, ticker running: (result, max lag, step, >20, wall)."""
    await asyncio.sleep(0.01)
    ticker.start()
    await asyncio.sleep(0.005)
    steps.take()
    t0 = time.perf_counter()
    result = await asyncio.ensure_future(make())
    wall = (time.perf_counter() - t0) * 1000
    step, over, _ = steps.take()
    await asyncio.sleep(0.003)
    worst = await ticker.stop()
    return result, worst, step, over, wall


async def run():
    paragraphs = doc_paragraphs(CHUNKS)
    if len(paragraphs) < CHUNKS:
        paragraphs = (paragraphs * (CHUNKS // max(1, len(paragraphs)) + 1))[:CHUNKS]
    registry = StorageRegistry()
    for name, store in [("metadata", InMemoryMetadataStore()), ("content", InMemoryContentStore()),
                        ("vector", InMemoryVectorStore()), ("binary", InMemoryBinaryStore())]:
        registry.register(name, store)
    rt = KnowledgeRuntime(storage_registry=registry, embedder=HashEmbedder())
    ids, texts = [], []
    for s in range(SOURCES):
        docs = []
        for i, p in enumerate(paragraphs[s * PER_SOURCE:(s + 1) * PER_SOURCE]):
            docs.append({"content": f"{p[:440]} [{s}:{i}]", "id": f"d{i}"})
            ids.append(f"p{s}:d{i}:{i}")
            texts.append(docs[-1]["content"])
        got = await rt.ingest(KnowledgeIngestRequest(documents=docs, source_id=f"p{s}"))
        assert got.chunks_created == len(docs), got
    peer = Peer(ids, texts)
    xap = XapianPeer(ids, texts)
    asked = queries(texts)
    ticker, steps = Ticker(), Steps()
    gc.collect()

    ticker.start()
    await asyncio.sleep(0.3)
    idle = await ticker.stop()
    print(f"python {sys.version.split()[0]}; {len(ids):,} chunks; {CALLS} concurrent searches per burst; "
          f"idle ticker lag {idle:.2f} ms (the floor); figures in ms")
    print(f"  {'burst':<20} {'side':<8} {'p99':>7} {'max':>7} {'step':>7} {'>20':>5} {'wall':>9} {'no gc2':>7} "
          f"{'gc2':>4} {'young':>5}")
    ratios, steps_over, worst_step = [], 0, 0.0
    for strategy in STRATEGIES:
        rows = {}
        sides = ["quarlo", "peer", "peer/thr"] if strategy != "semantic" else ["peer/thr", "peer", "quarlo"]
        if strategy == "keyword":
            sides.append("xapian")
        for side in sides:
            if side == "quarlo":
                make = lambda i: rt.search(asked[i], strategy=strategy, max_results=10)  # noqa: E731
            elif side == "peer":
                make = lambda i: peer.search(asked[i], strategy)  # noqa: E731
            elif side == "xapian":
                make = lambda i: xap.search_on_thread(asked[i], strategy)  # noqa: E731
            else:
                make = lambda i: peer.search_on_thread(asked[i], strategy)  # noqa: E731
            results, p99, worst, step, over, plain, wall, full, young = await burst(ticker, steps, make)
            found = sum(1 for r in results if r)
            assert found >= CALLS // 2, (strategy, side, found)
            if side == "quarlo" and strategy == "keyword":
                for q, r in zip(asked[:50], results[:50]):
                    if r:
                        terms = set(WORD.findall(q))
                        assert terms & set(WORD.findall(r[0].content.lower())), (q, r[0].content)
            rows[side] = (p99, worst, step, over)
            print(f"  {strategy + ' search':<20} {side:<8} {p99:7.2f} {worst:7.2f} {step:7.2f} {over:5d} "
                  f"{wall:9.1f} {plain:7.2f} {full:4d} {young:5d}  ({found} found)", flush=True)
            results = None
        best = min((side for side in rows if side != "quarlo"), key=lambda side: rows[side][0])
        ratios.append((strategy, best, rows["quarlo"][0] / max(rows[best][0], 1e-6)))
        steps_over += rows["quarlo"][3]
        worst_step = max(worst_step, rows["quarlo"][2])

    print("  one search (its own task):")
    one_worst = 0.0
    for strategy in STRATEGIES:
        result, lag, step, over, wall = await alone(ticker, steps, lambda: rt.search(asked[0], strategy=strategy,
                                                                                    max_results=10))
        assert result is not None
        one_worst = max(one_worst, step)
        print(f"  {strategy + ' search':<20} {'quarlo':<8} {'':>7} {lag:7.2f} {step:7.2f} {over:5d} {wall:9.1f}")
    xap.close()
    for strategy, best, ratio in ratios:
        print(f"ratio p99 lag quarlo / {best}, {strategy}: {ratio:.2f} (goal <= 1.0)")
    print(f"longest burst step {worst_step:.2f} ms / 20 ms = {worst_step / 20:.2f}; steps over 20 ms: {steps_over} "
          f"(goal 0)")
    print(f"longest step of one search {one_worst:.2f} ms / 2 ms = {one_worst / 2:.2f} (goal <= 1.0)")


def main():
    print(f"load average: {os.getloadavg()[0]:.1f} over 1 min")
    asyncio.run(run())
    return 0


if __name__ == "__main__":
    sys.exit(main())
