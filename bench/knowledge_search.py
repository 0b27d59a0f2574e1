"""Hybrid knowledge searches over 100,000 chunks (cache miss), end to end.

  quarlo: SearchPipeline.execute with a semantic and a keyword strategy named by the policy (each asked
          for 20 candidates): query and retrieval planning, both legs (the in-memory vector store's
          cosine scan, the content store's BM25 index), reciprocal rank fusion, source selection (5 per
          source), chunk selection (10), materialising, citations, the 4000-token budget and the context.
  peer:   the same search built from the field's usual parts, in its own interpreter: numpy float32 on
          OpenBLAS over the same normalised vectors (matrix-vector product, argpartition, the sorted 20
          best; run at 1 thread and at one per CPU, the better median taken: Debian's FAISS 1.7.3 is
          slower than this at any thread count), Xapian (python3-xapian, BM25 k1 1.5, b 0.75) over the
          same texts asked for 20 hits, then the pipeline's steps after retrieval written in plain
          Python over slotted chunk records (RRF with k 60, per-source cap, top 10, chunk copies with
          retrieval metadata, citations, budget walk, context entries).
The chunks are paragraphs of the text files under /usr/share/doc, in 200 sources; the vectors are a
deterministic hashed bag of words (BENCH_DIM dimensions, 384 unless set). Each round runs QUERIES
different queries (each the first words of another paragraph) on each side, the side that goes first
changing every round. Every
round checks, per query: the plain-Python steps give exactly quarlo's result (ids, scores, tokens,
context) when fed quarlo's own leg candidates, the peer's 20 vector scores equal quarlo's semantic
leg's, and how many final chunks the two sides share (their BM25 variants differ). Printed: best and
median per query over the rounds, p50 and p99 over every query of every round, and quarlo's own share
(the search's time less that of its two legs called alone, one after the other, right after it; inside
the pipeline the keyword leg's ranking fills the semantic leg's wait for its screen, so the share can
read below zero).
Goals: quarlo's total at most 1.0x the peer's; p50 at most 4 ms and p99 at most 10 ms at 100,000 x 384;
quarlo's own share under 1 ms.
"""
import asyncio
import os
import re
import statistics
import sys
import tempfile
import time
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from _blas import THREAD_COUNTS, BlasPeer, best_threads, describe  # noqa: E402
from _peers import doc_paragraphs  # noqa: E402

from quarlo.runtime.knowledge import KeywordRetriever, KnowledgeRegistry, SemanticRetriever  # noqa: E402
from quarlo.runtime.knowledge import RetrievalStrategyRegistry  # noqa: E402
from quarlo.runtime.knowledge.contracts import KnowledgeChunk, KnowledgeSource  # noqa: E402
from quarlo.runtime.knowledge.pipeline.search import KnowledgeSearchRequest, SearchPipeline  # noqa: E402
from quarlo.runtime.knowledge.policies import FusionConfig  # noqa: E402
from quarlo.runtime.knowledge.storage import StorageRegistry  # noqa: E402
from quarlo.runtime.knowledge.storage_impl import InMemoryContentStore, InMemoryVectorStore  # noqa: E402

CHUNKS = int(os.environ.get("BENCH_CHUNKS", "100000"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "7"))
QUERIES = int(os.environ.get("BENCH_QUERIES", "16"))
SOURCES = 200
DIM = int(os.environ.get("BENCH_DIM", "384"))
MAX_CHUNKS = 10
BUDGET = 4000
PER_SOURCE = 5
WORD = re.compile(r"\w+")


def embed_all(texts):
    out = np.zeros((len(texts), DIM), dtype=np.float32)
    for i, text in enumerate(texts):
        for w in WORD.findall(text.lower()):
            out[i, zlib.crc32(w.encode()) % DIM] += 1.0
    norms = np.linalg.norm(out, axis=1, keepdims=True)
    norms[norms == 0] = 1.0
    return out / norms


async def legs_alone(legs, query, vector, sources):
    """The two retrievers called as the pipeline calls them (one after the other), outside the
    pipeline: their seconds, and a snapshot of each one's candidates (fusion rewrites candidates in
    place)."""
    kw = dict(query=query, embedding=vector, sources=sources, max_chunks=2 * MAX_CHUNKS, similarity_threshold=0.0,
              filters=None, tenant=None)
    t0 = time.perf_counter()
    lists = [await leg.retrieve(**kw) for leg in legs]
    seconds = time.perf_counter() - t0
    return seconds, {leg.name: [(c.chunk, c.score, c.source.id, dict(c.breakdown), c.strategy) for c in got]
                     for leg, got in zip(legs, lists)}


# ---- the peer's steps after retrieval, in plain Python ----


def fuse_and_pack(legs, query):
    """legs: label -> list of (chunk, score, source_id, breakdown, strategy); chunk has the record's fields."""
    sums, first, merged, order = {}, {}, {}, []
    for cands in legs.values():
        for rank, (chunk, score, sid, breakdown, strategy) in enumerate(cands, 1):
            cid = chunk.id
            if cid not in sums:
                sums[cid] = 0.0
                first[cid] = [chunk, score, sid, breakdown, strategy]
                merged[cid] = {}
                order.append(cid)
            sums[cid] += 1.0 / (60 + rank)
            merged[cid].update(breakdown)
    fused = []
    for cid in sorted(order, key=lambda c: -sums[c]):
        c = first[cid]
        c[1], c[3] = sums[cid], dict(merged[cid])
        if len(c[3]) > 1:
            c[4] = "rrf"
        fused.append(c)
    groups = {}
    for c in fused:
        groups.setdefault(c[2], []).append(c)
    selected = []
    for group in groups.values():
        selected.extend(sorted(group, key=lambda c: -c[1])[:PER_SOURCE])
    seen, unique = set(), []
    for c in selected:
        if c[0].id not in seen:
            seen.add(c[0].id)
            unique.append(c)
    top = sorted(unique, key=lambda c: -c[1])[:MAX_CHUNKS]
    chunks = []
    for chunk, score, sid, breakdown, strategy in top:
        meta = dict(chunk.metadata or {})
        meta["retrieval"] = {"score": score, "strategy": strategy, "legs": dict(breakdown)}
        chunks.append({"id": chunk.id, "content": chunk.content, "source_id": chunk.source_id,
                       "source_title": chunk.source_title, "chunk_index": chunk.chunk_index, "score": score,
                       "citation": (chunk.source_id, chunk.source_title, chunk.chunk_index, "inline"),
                       "metadata": meta})
    kept, used = [], 0
    for c in chunks:
        cost = max(1, len(c["content"]) // 4)
        if used + cost <= BUDGET:
            kept.append(c)
            used += cost
    documents, citations, sources_used, total = [], [], [], 0
    for c in kept:
        cost = max(1, len(c["content"]) // 4)
        if total + cost > BUDGET:
            break
        documents.append({k: c[k] for k in ("id", "content", "source_id", "source_title", "chunk_index", "score",
                                             "metadata")})
        total += cost
        citations.append({"source_id": c["citation"][0], "source_title": c["citation"][1],
                          "chunk_index": c["citation"][2], "format": "inline"})
        if c["source_id"] not in sources_used:
            sources_used.append(c["source_id"])
    return kept, used, {"documents": documents, "citations": citations, "sources_used": sources_used,
                        "metadata": {"strategy_used": "hybrid", "reranker_used": "rrf", "query": query}}


def pct(samples, p):
    """The p-th percentile of the samples (nearest rank)."""
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, max(0, -(-len(ordered) * p // 100) - 1))]


def corpus():
    texts = doc_paragraphs(CHUNKS)
    if len(texts) < CHUNKS:
        texts = (texts * (CHUNKS // max(1, len(texts)) + 1))[:CHUNKS]
    return texts


def queries(texts):
    """QUERIES queries, each the first six words of another paragraph, spread over the corpus."""
    out = []
    for i in range(QUERIES):
        words = WORD.findall(texts[(4242 + i * 9973) % len(texts)].lower())
        out.append(" ".join(words[:6]))
    return out


class Chunk:
    __slots__ = ("id", "content", "source_id", "source_title", "chunk_index", "metadata")

    def __init__(self, id, content, source_id, source_title, chunk_index, metadata=None):
        self.id, self.content, self.source_id = id, content, source_id
        self.source_title, self.chunk_index, self.metadata = source_title, chunk_index, metadata


class Peer:
    def __init__(self, texts, vectors, chunks):
        import xapian

        self.xapian = xapian
        self.chunks = chunks
        self.vectors = vectors
        self.tmp = tempfile.TemporaryDirectory(prefix="bench-search-xapian-")
        db = xapian.WritableDatabase(self.tmp.name, xapian.DB_CREATE_OR_OVERWRITE)
        tg = xapian.TermGenerator()
        for i, text in enumerate(texts):
            doc = xapian.Document()
            tg.set_document(doc)
            tg.index_text_without_positions(text.lower())
            doc.add_value(0, str(i))
            db.add_document(doc)
        db.commit()
        self.db = db
        self.enquire = xapian.Enquire(db)
        self.enquire.set_weighting_scheme(xapian.BM25Weight(1.5, 0, 1, 0.75, 0))

    def search(self, query, vector):
        k = 2 * MAX_CHUNKS
        scores = self.vectors @ vector
        ids = np.argpartition(-scores, k)[:k]
        ids = ids[np.argsort(-scores[ids], kind="stable")]
        semantic = []
        for i in ids.tolist():
            c, s = self.chunks[i], float(scores[i])
            semantic.append((c, s, c.source_id, {"embedding": s}, "semantic"))
        terms = WORD.findall(query.lower())
        self.enquire.set_query(self.xapian.Query(self.xapian.Query.OP_OR, terms))
        keyword = []
        for m in self.enquire.get_mset(0, k):
            c = self.chunks[m.docid - 1]
            keyword.append((c, m.weight, c.source_id, {"keyword": m.weight}, "keyword"))
        kept, _, _ = fuse_and_pack({"semantic": semantic, "keyword": keyword}, query)
        return kept, [c[1] for c in semantic]


def search_peer():
    """The peer, run by BlasPeer in its own interpreter: every call answers the QUERIES queries in
    turn, as (kept chunk ids, the 20 vector scores) per query."""
    texts = corpus()
    vectors = embed_all(texts)
    chunks = [Chunk(f"c{i}", t, f"s{i % SOURCES}", f"source {i % SOURCES}", i) for i, t in enumerate(texts)]
    peer = Peer(texts, vectors, chunks)
    asked = [(q, embed_all([q])[0]) for q in queries(texts)]

    def run():
        out = []
        for q, v in asked:
            t0 = time.perf_counter()
            kept, semantic = peer.search(q, v)
            out.append(([c["id"] for c in kept], semantic, time.perf_counter() - t0))
        return out

    return run


async def build_quarlo(texts, vectors, chunks):
    storage = StorageRegistry()
    content, vstore = InMemoryContentStore(), InMemoryVectorStore()
    storage.register("content", content)
    storage.register("vector", vstore)
    sources = KnowledgeRegistry()
    for s in range(SOURCES):
        sources.register(KnowledgeSource(f"s{s}", f"source {s}", "", "bench", 0, None))
    for chunk, vector in zip(chunks, vectors):
        await content.store(chunk.id, chunk)
        await vstore.store(chunk.id, vector.tolist(), chunk)
    legs = [SemanticRetriever(storage), KeywordRetriever(storage)]
    strategies = RetrievalStrategyRegistry()
    for leg in legs:
        strategies.register(leg)
    policy = {"strategies": ["semantic", "keyword"], "fusion": FusionConfig()}
    pipeline = SearchPipeline(knowledge_registry=sources, strategy_registry=strategies, retrieval_policy=policy)
    return pipeline, legs, sources.list_sources()


def check(result, snap, query):
    kept, used, context = fuse_and_pack(snap, query)
    assert [c.id for c in result.chunks] == [c["id"] for c in kept], "quarlo and the Python steps disagree"
    assert [c.score for c in result.chunks] == [c["score"] for c in kept]
    assert [c.metadata for c in result.chunks] == [c["metadata"] for c in kept]
    assert result.tokens_used == used and result.metadata == context["metadata"]


def main():
    texts = corpus()
    vectors = embed_all(texts)
    chunks = [KnowledgeChunk(f"c{i}", t, f"s{i % SOURCES}", f"source {i % SOURCES}", i, 0.0)
              for i, t in enumerate(texts)]
    loop = asyncio.new_event_loop()
    pipeline, legs, sources = loop.run_until_complete(build_quarlo(texts, vectors, chunks))
    peer = BlasPeer("openblas", "knowledge_search", "search_peer")
    asked = [(q, embed_all([q])[0].tolist()) for q in queries(texts)]

    def ours():
        """Every query once: per query (result, seconds, own share, the legs' snapshots). The own share is
        the search's time less that of its two legs run alone right after it."""
        out = []
        for q, v in asked:
            t0 = time.perf_counter()
            got = loop.run_until_complete(pipeline.execute(
                KnowledgeSearchRequest(q, query_embedding=v, similarity_threshold=0.0)))
            t = time.perf_counter() - t0
            assert got.success, got.error
            legs_seconds, snapshot = loop.run_until_complete(legs_alone(legs, q, v, sources))
            out.append((got.data, t, t - legs_seconds, snapshot))
        return out

    ours()  # untimed: both sides start warm (the peer's first round follows an untimed one)
    ours_total, ours_share, ours_each = [], [], []
    peer_times = {t: [] for t in THREAD_COUNTS}
    peer_each = {t: [] for t in THREAD_COUNTS}
    shared = total = 0
    for r in range(ROUNDS):
        if r % 2 == 0:
            mine = ours()
        answers = {}
        for t in THREAD_COUNTS:
            seconds, answers[t] = peer.run(threads=t, warm=(r == 0))
            peer_times[t].append(seconds / len(asked))
            peer_each[t].extend(a[2] for a in answers[t])
        if r % 2 == 1:
            mine = ours()
        ours_total.append(sum(m[1] for m in mine) / len(asked))
        ours_share.append(sum(m[2] for m in mine) / len(asked))
        ours_each.extend(m[1] for m in mine)
        for (q, _), (result, _, _, snap), *theirs in zip(asked, mine, *answers.values()):
            check(result, snap, q)
            for kept, semantic, _ in theirs:
                quarlo_semantic = [score for _, score, _, _, _ in snap["semantic"]]
                assert np.allclose(semantic, quarlo_semantic, rtol=0, atol=1e-5), (q, semantic, quarlo_semantic)
                shared += len({c.id for c in result.chunks} & set(kept))
                total += len(result.chunks)
    threads = best_threads(peer_times)
    peer_total = peer_times[threads]
    q, p = statistics.median(ours_total), statistics.median(peer_total)
    print(f"hybrid search over {CHUNKS:,} chunks ({DIM} dimensions) in {SOURCES} sources, top {MAX_CHUNKS}, "
          f"{len(asked)} queries x {ROUNDS} rounds (load {os.getloadavg()[0]:.1f}); figures per query: the mean "
          f"of a round (best and median round), and p50 / p99 over every query of every round")
    print(f"  quarlo:            best {min(ours_total) * 1e3:7.2f} ms  median {q * 1e3:7.2f} ms  "
          f"p50 {pct(ours_each, 50) * 1e3:6.2f} ms  p99 {pct(ours_each, 99) * 1e3:6.2f} ms")
    print(f"    own share:       best {min(ours_share) * 1e3:7.3f} ms  median {statistics.median(ours_share) * 1e3:7.3f} ms")
    for t, times in peer_times.items():
        mark = "  <- the peer" if t == threads else ""
        print(f"  numpy+xapian+py:   best {min(times) * 1e3:7.2f} ms  median {statistics.median(times) * 1e3:7.2f} ms  "
              f"p50 {pct(peer_each[t], 50) * 1e3:6.2f} ms  p99 {pct(peer_each[t], 99) * 1e3:6.2f} ms  "
              f"[{describe(peer.blas, t)}]{mark}")
    print(f"  outputs matched every round: the plain-Python steps give quarlo's exact result on quarlo's legs, "
          f"the vector legs' scores agree; {shared} of {total} final chunks shared with the peer (its BM25 "
          f"variant differs)")
    print(f"total: {q / p:.2f}x the peer, medians (goal: <= 1.0x); p50 {pct(ours_each, 50) * 1e3:.2f} ms "
          f"(goal: <= 4 ms), p99 {pct(ours_each, 99) * 1e3:.2f} ms (goal: <= 10 ms); own share "
          f"{statistics.median(ours_share) * 1e3:.3f} ms (goal: < 1 ms)")
    peer.close()
    loop.close()


if __name__ == "__main__":
    main()
