"""The RAG keyword reranker: one query over 1,000 candidates of about 200 words each, top 10.

  quarlo:  KeywordReranker.rerank (quarlo.interfaces.rag.rerankers.keyword): Unicode \\w+ tokens of the
           lower-cased texts, IDF over the candidate set, Neumaier-summed weighted overlaps, a stable sort by
           (overlap, score), in C++ on a worker thread without the GIL
  python:  the same formulas in plain Python (re.findall(r"\\w+", text.lower()), a dict of document
           frequencies, math.log, a Neumaier loop, sorted with a key), the best plain-Python form
The candidates are paragraphs of the text files Debian's packages install under /usr/share/doc, joined to about
200 words each; the queries are 2-6 words of random candidates. Rounds alternate between the two; each prints its
time per rerank (best and median). Both give the same order, and the returned records keep their scores.
Goal: quarlo at least 10x faster.
"""
import asyncio
import math
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
from _peers import alternate, doc_paragraphs  # noqa: E402

from quarlo.interfaces.rag import KeywordReranker, RetrievalCandidate  # noqa: E402

CANDIDATES = int(os.environ.get("BENCH_CANDIDATES", "1000"))
QUERIES = int(os.environ.get("BENCH_QUERIES", "20"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
WORD = re.compile(r"\w+")


def python_rerank(query, candidates, top_k):
    docs = [WORD.findall(c.content.lower()) for c in candidates]
    n = len(docs)
    df = {}
    for d in docs:
        for t in set(d):
            df[t] = df.get(t, 0) + 1
    idf = {t: max(0.0, math.log(1.0 + (n - f + 0.5) / (f + 0.5))) for t, f in df.items()}
    max_idf = max(idf.values()) if idf else 1.0
    weights = [(t, idf.get(t, max_idf)) for t in dict.fromkeys(WORD.findall(query.lower()))]

    def neumaier(values):
        s = c = 0.0
        for x in values:
            t = s + x
            c += (s - t) + x if abs(s) >= abs(x) else (x - t) + s
            s = t
        return s + c if c != 0 and math.isfinite(c) else s

    denom = neumaier(w for _, w in weights)
    scored = []
    for cand, d in zip(candidates, docs):
        ts = set(d)
        scored.append((cand, neumaier(w for t, w in weights if t in ts) / denom if denom else 0.0))
    scored.sort(key=lambda p: (-p[1], -p[0].score))
    return [c for c, _ in scored[:top_k]]


def main():
    paragraphs = doc_paragraphs(20000)
    rng = random.Random(9)
    texts = []
    while len(texts) < CANDIDATES:
        words = []
        while len(words) < 200:
            words.extend(rng.choice(paragraphs).split())
        texts.append(" ".join(words[:200]))
    candidates = [RetrievalCandidate(t, rng.random(), "knowledge", f"c{i}") for i, t in enumerate(texts)]
    queries = []
    while len(queries) < QUERIES:
        words = WORD.findall(rng.choice(texts))
        n = rng.randint(2, 6)
        queries.append(" ".join(rng.sample(words, n)))

    reranker = KeywordReranker()
    loop = asyncio.new_event_loop()
    for q in queries:
        ours = loop.run_until_complete(reranker.rerank(q, candidates, len(candidates)))
        assert ours == python_rerank(q, candidates, len(candidates)), q
    print(f"{CANDIDATES} candidates of 200 words, {QUERIES} queries: quarlo's full order equals the plain-Python one")

    def run_quarlo():
        for q in queries:
            loop.run_until_complete(reranker.rerank(q, candidates, 10))

    def run_python():
        for q in queries:
            python_rerank(q, candidates, 10)

    times = alternate({"quarlo": run_quarlo, "python": run_python}, ROUNDS)
    for name, (best, median) in times.items():
        print(f"{name:8} {best / QUERIES * 1e3:8.2f} ms per rerank (best), {median / QUERIES * 1e3:8.2f} (median)")
    print(f"speed-up: {times['python'][0] / times['quarlo'][0]:.1f}x (best), "
          f"{times['python'][1] / times['quarlo'][1]:.1f}x (median) (goal >= 10x)")
    loop.close()


if __name__ == "__main__":
    main()
