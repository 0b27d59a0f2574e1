"""One hybrid knowledge search over 100,000 chunks (cache miss), end to end.

  quarlo: SearchPipeline.execute with a semantic and a keyword strategy named by the policy (each asked
          for 20 candidates): query and retrieval planning, both legs (the in-memory vector store's
          cosine scan, the content store's BM25 index), reciprocal rank fusion, source selection (5 per
          source), chunk selection (10), materialising, citations, the 4000-token budget and the context.
  peer:   the same search built from the field's usual parts: FAISS's flat inner-product index
          (Debian's python3-faiss) over the same normalised vectors, Xapian (python3-xapian, BM25 k1 1.5,
          b 0.75) over the same texts, each asked for 20 hits, then the pipeline's steps after retrieval
          written in plain Python (RRF with k 60, per-source cap, top 10, chunk copies with retrieval
          metadata, citations, budget walk, context entries).
The chunks are paragraphs of the text files under /usr/share/doc, in 200 sources; the vectors are a
deterministic hashed bag of words (64 dimensions). The plain-Python steps are checked to give exactly
quarlo's result (ids, scores, tokens, context) when fed quarlo's own leg candidates. Printed: best and
median of alternating rounds, and quarlo's own share (everything but the two legs).
Goals: quarlo's total at most 1.0x the peer's; quarlo's own share under 1 ms.
"""
import asyncio
import os
import re
import shutil
import statistics
import sys
import tempfile
import time
import zlib

import faiss
import numpy as np
import xapian

sys.path.insert(0, os.path.dirname(__file__))
from _peers import doc_paragraphs  # noqa: E402

from quarlo.runtime.knowledge import KeywordRetriever, KnowledgeRegistry, SemanticRetriever  # noqa: E402
from quarlo.runtime.knowledge import RetrievalStrategyRegistry  # noqa: E402
from quarlo.runtime.knowledge.contracts import KnowledgeChunk, KnowledgeSource  # noqa: E402
from quarlo.runtime.knowledge.pipeline.search import KnowledgeSearchRequest, SearchPipeline  # noqa: E402
from quarlo.runtime.knowledge.policies import FusionConfig  # noqa: E402
from quarlo.runtime.knowledge.storage import StorageRegistry  # noqa: E402
from quarlo.runtime.knowledge.storage_impl import InMemoryContentStore, InMemoryVectorStore  # noqa: E402

CHUNKS = int(os.environ.get("BENCH_CHUNKS", "100000"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "15"))
SOURCES = 200
DIM = 64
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


class Timed:
    """A strategy wrapper that times its retriever's call and keeps a snapshot of what it returned
    (fusion rewrites candidates in place)."""

    def __init__(self, inner):
        self.inner, self.name, self.seconds, self.snapshot = inner, inner.name, 0.0, []

    async def retrieve(self, **kw):
        t0 = time.perf_counter()
        got = await self.inner.retrieve(**kw)
        self.seconds += time.perf_counter() - t0
        self.snapshot = [(c.chunk, c.score, c.source.id, dict(c.breakdown), c.strategy) for c in got]
        return got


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


class Peer:
    def __init__(self, texts, vectors, chunks):
        self.chunks = chunks
        self.index = faiss.IndexFlatIP(DIM)
        self.index.add(vectors)
        self.dir = tempfile.mkdtemp(prefix="bench-search-xapian-")
        db = xapian.WritableDatabase(self.dir, xapian.DB_CREATE_OR_OVERWRITE)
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
        scores, ids = self.index.search(vector.reshape(1, -1), 2 * MAX_CHUNKS)
        semantic = [(self.chunks[i], float(s), self.chunks[i].source_id, {"embedding": float(s)}, "semantic")
                    for s, i in zip(scores[0], ids[0]) if i >= 0]
        terms = WORD.findall(query.lower())
        self.enquire.set_query(xapian.Query(xapian.Query.OP_OR, terms))
        keyword = []
        for m in self.enquire.get_mset(0, 2 * MAX_CHUNKS):
            c = self.chunks[m.docid - 1]
            keyword.append((c, m.weight, c.source_id, {"keyword": m.weight}, "keyword"))
        return fuse_and_pack({"semantic": semantic, "keyword": keyword}, query)

    def close(self):
        self.db.close()
        shutil.rmtree(self.dir, ignore_errors=True)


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
    legs = [Timed(SemanticRetriever(storage)), Timed(KeywordRetriever(storage))]
    strategies = RetrievalStrategyRegistry()
    for leg in legs:
        strategies.register(leg)
    policy = {"strategies": ["semantic", "keyword"], "fusion": FusionConfig()}
    return SearchPipeline(knowledge_registry=sources, strategy_registry=strategies, retrieval_policy=policy), legs


def check(result, legs, query):
    snap = {leg.name: leg.snapshot for leg in legs}
    kept, used, context = fuse_and_pack(snap, query)
    assert [c.id for c in result.chunks] == [c["id"] for c in kept], "quarlo and the Python steps disagree"
    assert [c.score for c in result.chunks] == [c["score"] for c in kept]
    assert [c.metadata for c in result.chunks] == [c["metadata"] for c in kept]
    assert result.tokens_used == used and result.metadata == context["metadata"]


def main():
    texts = doc_paragraphs(CHUNKS)
    if len(texts) < CHUNKS:
        texts = (texts * (CHUNKS // max(1, len(texts)) + 1))[:CHUNKS]
    vectors = embed_all(texts)
    chunks = [KnowledgeChunk(f"c{i}", t, f"s{i % SOURCES}", f"source {i % SOURCES}", i, 0.0)
              for i, t in enumerate(texts)]
    loop = asyncio.new_event_loop()
    pipeline, legs = loop.run_until_complete(build_quarlo(texts, vectors, chunks))
    peer = Peer(texts, vectors, chunks)
    words = WORD.findall(texts[4242].lower())
    query = " ".join(words[:6])
    qvec = embed_all([query])[0]
    request = lambda: KnowledgeSearchRequest(query, query_embedding=qvec.tolist(), similarity_threshold=0.0)  # noqa

    ours_total, ours_share, peer_total = [], [], []
    result = None
    for _ in range(ROUNDS):
        for leg in legs:
            leg.seconds = 0.0
        t0 = time.perf_counter()
        out = loop.run_until_complete(pipeline.execute(request()))
        t = time.perf_counter() - t0
        assert out.success, out.error
        result = out.data
        ours_total.append(t)
        ours_share.append(t - sum(leg.seconds for leg in legs))
        t0 = time.perf_counter()
        peer_kept, _, _ = peer.search(query, qvec)
        peer_total.append(time.perf_counter() - t0)
    check(result, legs, query)
    overlap = len({c.id for c in result.chunks} & {c["id"] for c in peer_kept})
    q, p, s = min(ours_total), min(peer_total), min(ours_share)
    print(f"hybrid search over {CHUNKS:,} chunks in {SOURCES} sources, top {MAX_CHUNKS}, {ROUNDS} rounds")
    print(f"  quarlo:            best {q * 1e3:7.2f} ms  median {statistics.median(ours_total) * 1e3:7.2f} ms")
    print(f"    own share:       best {s * 1e3:7.3f} ms  median {statistics.median(ours_share) * 1e3:7.3f} ms")
    print(f"  faiss+xapian+py:   best {p * 1e3:7.2f} ms  median {statistics.median(peer_total) * 1e3:7.2f} ms")
    print(f"  {overlap} of {len(result.chunks)} final chunks shared with the peer (its BM25 variant differs); the "
          f"plain-Python steps give quarlo's exact result on quarlo's legs")
    print(f"total: {q / p:.2f}x the peer (goal: <= 1.0x); own share {s * 1e3:.3f} ms (goal: < 1 ms)")
    peer.close()
    loop.close()


if __name__ == "__main__":
    main()
