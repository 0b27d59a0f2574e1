"""Keyword retrieval of the knowledge base: 1,000 queries of 2-8 terms, top 10, over 100,000 chunks.

  quarlo:  KeywordRetriever.retrieve over a content store keeping the tenant's BM25Index (k1 1.5, b 0.75,
           whole-index statistics): the postings walk, the BM25 sums, the positive-score cut and the sort
           (score, then ordinal) run in the index's kernel, then the 10 best chunks are fetched from the
           store and returned as RetrievalCandidate records; timed per awaited call
  xapian:  Debian's python3-xapian: an Enquire over a database of the same texts (TermGenerator without
           positions, glass backend in a temporary directory) with BM25Weight(k1 1.5, k2 0, k3 1, b 0.75, min_normlen 0),
           an OR query of the query's terms, get_mset(0, 10)
  fts5:    SQLite FTS5 (the standard library's sqlite3, in-memory, unicode61 tokenizer without diacritic
           folding): SELECT rowid, bm25(chunks) ... WHERE chunks MATCH '"t1" OR "t2" ...' ORDER BY rank
           LIMIT 10
The chunks are paragraphs of the text files Debian's packages install under /usr/share/doc; each query takes
2-8 words of a random paragraph (so some repeat a word). Every query runs on the three engines in turn, the
engine that goes first changing from round to round (BENCH_ROUNDS rounds over all queries). Printed per round:
p50, p90 and p99 per query and the ratios; then the median of the rounds' figures, and the slowest queries of
quarlo by their median time over the rounds (a query slow in every round is a tail of ours, one slow in a
single round is the machine), with Xapian's median time for them.
quarlo's top 10 ids and scores are checked against a plain-Python implementation of the formula (Python's
re.findall(r"\\w+", text.lower()) tokens) on a sample of queries.
Goals: p50 below Xapian's and at most 0.5x FTS5's; p99 at most Xapian's.
"""
import asyncio
import math
import os
import random
import re
import shutil
import sqlite3
import statistics
import sys
import tempfile
import time

import xapian

sys.path.insert(0, os.path.dirname(__file__))
from _peers import doc_paragraphs  # noqa: E402

from quarlo.runtime.knowledge.bm25_index import BM25Index  # noqa: E402
from quarlo.runtime.knowledge.contracts import KnowledgeChunk  # noqa: E402
from quarlo.runtime.knowledge.retrieval import KeywordRetriever  # noqa: E402
from quarlo.runtime.knowledge.storage import ContentStore, StorageRegistry  # noqa: E402

CHUNKS = int(os.environ.get("BENCH_CHUNKS", "100000"))
QUERIES = int(os.environ.get("BENCH_QUERIES", "1000"))
SAMPLE = int(os.environ.get("BENCH_SAMPLE", "25"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
WORD = re.compile(r"\w+")


class Store(ContentStore):
    """The content concern as the knowledge storage contract describes it: chunks per tenant with the
    tenant's BM25 index kept in step."""

    def __init__(self):
        self.data = {}
        self.index = BM25Index()

    async def store(self, key, value, metadata=None, *, tenant=None):
        self.data[key] = value
        self.index.set(key, value.content, value.source_id)

    async def get(self, key, *, tenant=None):
        return self.data.get(key)

    async def delete(self, key, *, tenant=None):
        self.index.remove(key)
        return self.data.pop(key, None) is not None

    async def all(self, *, tenant=None):
        return list(self.data.values())

    async def search_text(self, query, top_k, *, tenant=None):
        return []

    def bm25_index_for(self, tenant):
        return self.index


def make_queries(texts):
    rng = random.Random(11)
    out = []
    while len(out) < QUERIES:
        words = WORD.findall(rng.choice(texts).lower())
        if len(words) < 2:
            continue
        n = rng.randint(2, min(8, len(words)))
        start = rng.randint(0, len(words) - n)
        out.append(" ".join(words[start:start + n]))
    return out


def reference(docs, lengths, avgdl, query, k=10):
    """The formula in plain Python: whole-corpus statistics, sum over the query terms with repeats."""
    terms = WORD.findall(query.lower())
    n = len(docs)
    df = {t: sum(1 for d in docs if t in d) for t in set(terms)}
    scored = []
    for seq, counts in enumerate(docs):
        score = 0.0
        for t in terms:
            tf = counts.get(t, 0)
            if tf:
                idf = math.log((n - df[t] + 0.5) / (df[t] + 0.5) + 1.0)
                norm = (1.0 - 0.75) + (0.75 * lengths[seq]) / avgdl
                score += (idf * tf) * (1.5 + 1) / (tf + 1.5 * norm)
        if score > 0:
            scored.append((-score, seq))
    scored.sort()
    return [(f"c{seq:06d}", -s) for s, seq in scored[:k]]


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]


async def main():
    texts = doc_paragraphs(CHUNKS)
    if len(texts) < CHUNKS:
        sys.exit(f"only {len(texts)} paragraphs under /usr/share/doc; BENCH_CHUNKS={CHUNKS} needs more")
    ids = [f"c{i:06d}" for i in range(CHUNKS)]
    queries = make_queries(texts)

    store = Store()
    for cid, text in zip(ids, texts):
        await store.store(cid, KnowledgeChunk(cid, text, f"s{int(cid[1:]) // 50}", "doc", 0, 0.0))
    registry = StorageRegistry()
    registry.register("content", store)
    retriever = KeywordRetriever(registry)

    xapian_dir = tempfile.mkdtemp(prefix="bench-xapian-")
    db = xapian.WritableDatabase(xapian_dir, xapian.DB_CREATE_OR_OVERWRITE)
    tg = xapian.TermGenerator()
    for text in texts:
        doc = xapian.Document()
        tg.set_document(doc)
        tg.index_text_without_positions(text)
        db.add_document(doc)
    db.commit()
    enquire = xapian.Enquire(db)
    enquire.set_weighting_scheme(xapian.BM25Weight(1.5, 0, 1, 0.75, 0))

    conn = sqlite3.connect(":memory:")
    conn.execute("CREATE VIRTUAL TABLE chunks USING fts5(body, tokenize = 'unicode61 remove_diacritics 0')")
    with conn:
        conn.executemany("INSERT INTO chunks (rowid, body) VALUES (?, ?)", zip(range(1, CHUNKS + 1), texts))
    fts_sql = "SELECT rowid, bm25(chunks) FROM chunks WHERE chunks MATCH ? ORDER BY rank LIMIT 10"

    def xapian_query(q):
        terms = [t for t in WORD.findall(q.lower())]
        enquire.set_query(xapian.Query(xapian.Query.OP_OR, terms))
        return [m.docid for m in enquire.get_mset(0, 10)]

    def fts_query(q):
        match = " OR ".join('"' + t.replace('"', '""') + '"' for t in WORD.findall(q.lower()))
        return conn.execute(fts_sql, (match,)).fetchall()

    def quarlo_query(q):
        return retriever.retrieve(q, None, [], 10, 0.0, tenant=None)

    engines = {"quarlo": quarlo_query, "xapian": xapian_query, "fts5": fts_query}
    names = list(engines)
    # Warm-up, then one query at a time on each engine in turn.
    for q in queries[:20]:
        await quarlo_query(q)
        xapian_query(q)
        fts_query(q)
    times = {name: [[0.0] * QUERIES for _ in range(ROUNDS)] for name in names}
    results = []
    for r in range(ROUNDS):
        order = names[r % len(names):] + names[:r % len(names)]
        for i, q in enumerate(queries):
            for name in order:
                fn = engines[name]
                t0 = time.perf_counter()
                got = fn(q)
                if name == "quarlo":
                    got = await got
                times[name][r][i] = time.perf_counter() - t0
                if name == "quarlo" and r == 0:
                    results.append([(c.chunk.id, c.score) for c in got])

    print(f"corpus: {CHUNKS:,} chunks from /usr/share/doc; {QUERIES:,} queries of 2-8 terms, top 10; "
          f"{ROUNDS} rounds")
    print(f"load average: {os.getloadavg()[0]:.1f} over 1 min")
    print(f"{'round':>5} {'engine':8} {'p50 us':>10} {'p90 us':>10} {'p99 us':>10} {'mean us':>10}")
    ratios = {"p50 xapian": [], "p50 fts5": [], "p99 xapian": []}
    for r in range(ROUNDS):
        for name in names:
            v = times[name][r]
            print(f"{r:5} {name:8} {percentile(v, 0.5) * 1e6:10.1f} {percentile(v, 0.9) * 1e6:10.1f} "
                  f"{percentile(v, 0.99) * 1e6:10.1f} {statistics.mean(v) * 1e6:10.1f}")
        ratios["p50 xapian"].append(percentile(times["quarlo"][r], 0.5) / percentile(times["xapian"][r], 0.5))
        ratios["p50 fts5"].append(percentile(times["quarlo"][r], 0.5) / percentile(times["fts5"][r], 0.5))
        ratios["p99 xapian"].append(percentile(times["quarlo"][r], 0.99) / percentile(times["xapian"][r], 0.99))
    for key, values in ratios.items():
        print(f"{key} ratio per round: " + ", ".join(f"{v:.2f}" for v in values))
    print(f"median of rounds: p50 {statistics.median(ratios['p50 xapian']):.2f}x Xapian (goal < 1), "
          f"{statistics.median(ratios['p50 fts5']):.2f}x FTS5 (goal <= 0.5); "
          f"p99 {statistics.median(ratios['p99 xapian']):.2f}x Xapian (goal <= 1)")
    median_of = {name: [statistics.median(times[name][r][i] for r in range(ROUNDS)) for i in range(QUERIES)]
                 for name in names}
    slowest = sorted(range(QUERIES), key=lambda i: -median_of["quarlo"][i])[:5]
    def per_round(name, i):
        return ", ".join(f"{times[name][r][i] * 1e6:.0f}" for r in range(ROUNDS))

    print("slowest quarlo queries (median over rounds; per round): " + "; ".join(
        f"{queries[i]!r} {median_of['quarlo'][i] * 1e6:.0f} us [{per_round('quarlo', i)}] "
        f"(xapian {median_of['xapian'][i] * 1e6:.0f} us [{per_round('xapian', i)}])" for i in slowest))
    # The kernel ranks a query inline when its distinct terms hold at most 40,000 postings, else on a worker
    # thread: where the slowest calls of each round fall, and how much each path's calls vary between rounds.
    def postings_of(q):
        return sum(len(store.index.postings(t)) for t in set(WORD.findall(q.lower())))

    on_worker = [postings_of(q) > 40000 for q in queries]
    for r in range(ROUNDS):
        top = sorted(range(QUERIES), key=lambda i: -times["quarlo"][r][i])[:QUERIES // 100]
        print(f"round {r}: of quarlo's {len(top)} slowest calls (the p99 tail) {sum(on_worker[i] for i in top)} ranked "
              f"on a worker ({sum(on_worker)} of {QUERIES} queries do)")
    for label, flag in (("worker", True), ("inline", False)):
        picked = [i for i in range(QUERIES) if on_worker[i] == flag]
        if not picked:
            continue
        spread = {name: statistics.median(max(times[name][r][i] for r in range(ROUNDS)) /
                                          min(times[name][r][i] for r in range(ROUNDS)) for i in picked)
                  for name in ("quarlo", "xapian")}
        print(f"{label}-path queries ({len(picked)}): median slowest/fastest round of one query: "
              f"quarlo {spread['quarlo']:.2f}, xapian {spread['xapian']:.2f}")
    worst_single = sorted(range(QUERIES), key=lambda i: -max(times["quarlo"][r][i] for r in range(ROUNDS)))[:5]
    print("slowest single quarlo calls: " + "; ".join(
        f"{queries[i]!r} max {max(times['quarlo'][r][i] for r in range(ROUNDS)) * 1e6:.0f} us, "
        f"median {median_of['quarlo'][i] * 1e6:.0f} us" for i in worst_single))

    docs, lengths = [], []
    for text in texts:
        counts = {}
        toks = WORD.findall(text.lower())
        for t in toks:
            counts[t] = counts.get(t, 0) + 1
        docs.append(counts)
        lengths.append(len(toks))
    avgdl = sum(lengths) / len(lengths)
    rng = random.Random(5)
    for i in rng.sample(range(QUERIES), SAMPLE):
        assert results[i] == reference(docs, lengths, avgdl, queries[i]), queries[i]
    print(f"quarlo's top 10 (ids and scores) equal the plain-Python formula on {SAMPLE} sampled queries")
    db.close()
    shutil.rmtree(xapian_dir, ignore_errors=True)


if __name__ == "__main__":
    asyncio.run(main())
