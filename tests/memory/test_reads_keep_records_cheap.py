"""Operations that only read records leave them as cheap as they were.

A record given no lists, no metadata and a packed vector holds no container and stays out of the
cyclic collector; its relation lists, metadata and vector are made on the first attribute read and
kept from then on. An operation that reads records only (ranks, scores, judges, copies, links or
writes them out) must not make and keep those containers: over a namespace of 100,000 records that
is 100,000 to 500,000 new tracked objects, and full collections of the whole heap, per call.

Each operation of the table gets fresh records of three kinds (no containers at all; a packed
vector; link ids and tags read back from a SQLite file, which the store hands over unmade) and
must leave every one untracked and holding what it held before.
"""
import asyncio
import datetime as dt
import gc
import inspect

import pytest

from quarlo.memory import compressor, pii, trust
from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.backend.sqlite import SQLiteBackend
from quarlo.memory.export import ExportCriteria, MemoryExporter
from quarlo.memory.graph import MemoryGraph
from quarlo.memory.intelligence import IntelligenceEngine
from quarlo.memory.pipeline.consolidate import ConsolidationConfig, ConsolidationPipeline
from quarlo.memory.pipeline.requests import ConsolidateRequest
from quarlo.memory.plan import MemoryPlan, StrategyType
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.record import MemoryRecord
from quarlo.memory.reranker.embedding import EmbeddingReranker
from quarlo.memory.repositories import MemoryReadRepository, MemoryWriteRepository
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.scoring import CompositeScorer, KeywordScorer
from quarlo.memory.strategy import HybridStrategy, KeywordStrategy, RRFStrategy, SemanticStrategy
from quarlo.memory.tenant import MemoryAccessPolicy, TenantContext
from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk
from quarlo.runtime.knowledge.parent_document import split_into_children

NOW = dt.datetime(2026, 5, 1, 12, 0, 0)
WORDS = ["river", "stone", "alpha", "topic", "not", "never", "bright", "cold"]


def fields(i, **extra):
    content = " ".join(WORDS[(i + k) % len(WORDS)] for k in range(5)) + f" note {i}"
    return dict(id=f"r{i}", content=content, memory_type="fact", tenant="t", version=1, created_at=NOW.isoformat(),
                updated_at=NOW.isoformat(), importance_score=0.5, confidence_score=0.5, **extra)


def vector(i):
    return [1.0, float(i % 3) * 0.5, 0.25 * (i % 2)]


def bare(n):
    return [MemoryRecord.from_dict(fields(i)) for i in range(n)]


def packed(n):
    return [MemoryRecord.from_dict(fields(i, embedding=vector(i))) for i in range(n)]


async def stored(tmp_path, n):
    """Records with link ids, tags and a vector as a SQLite store reads them back."""
    store = SQLiteBackend(str(tmp_path / "m.db"))
    for i in range(n):
        await store.put(MemoryRecord.from_dict(fields(
            i, embedding=vector(i), tags=["river"], related_to=[f"r{(i + 1) % n}"], supports=[f"r{(i + 2) % n}"])))
    out = await store.get_batch([f"r{i}" for i in range(n)])
    store.close()
    return out


class Embedder:
    needs_corpus_fit = False

    async def embed(self, text):
        return [1.0, 0.5, 0.25]

    async def batch(self, texts):
        return [[1.0, 0.5, 0.25] for _ in texts]


PLAN = MemoryPlan(strategy=StrategyType.KEYWORD, query="river stone", top_k=3)
POLICY = MemoryPolicy.for_tenant("t")


async def in_store(records):
    store = InMemoryBackend()
    for r in records:
        await store.put(r)
    return store


def results(records):
    return [RetrievalResult(r, 0.5, "keyword") for r in records]


def composite(records):
    scorer = CompositeScorer()
    scorer.fit(PLAN, records)
    scorer.score_many(PLAN, records)
    return [scorer.score(PLAN, r) for r in records]


def keyword(records):
    scorer = KeywordScorer()
    scorer.fit(records)
    return [scorer.score(PLAN, r) for r in records]


class CreatingGraph(MemoryGraph):
    """A graph whose own create is awaited for every link (the overridden path)."""

    async def create(self, source, target, relationship, properties=None, tenant=None):
        await asyncio.sleep(0)
        return await super().create(source, target, relationship, properties, tenant=tenant)


async def store_relationships(records):
    g = MemoryGraph()
    for r in records:
        await g.store_record_relationships(r, tenant="t")


async def strategy(cls, records):
    made = cls(Embedder()) if cls is not KeywordStrategy else cls()
    return await made.retrieve(PLAN, POLICY, MemoryReadRepository(await in_store(records)))


async def export(records):
    return await MemoryExporter(MemoryReadRepository(await in_store(records))).export(ExportCriteria(tenant="t"))


async def consolidate(records):
    store = await in_store(records)
    pipeline = ConsolidationPipeline(MemoryReadRepository(store), MemoryWriteRepository(store),
                                     ConsolidationConfig(dedup_metric="cosine", dedup_threshold=1.5,
                                                         forget_threshold=0.0))
    return await pipeline.execute(ConsolidateRequest(tenant="t"))


async def sqlite_put(tmp_path, records):
    store = SQLiteBackend(str(tmp_path / "out.db"))
    for r in records:
        await store.put(r)
    store.close()


ENGINE = IntelligenceEngine()

OPERATIONS = [
    pytest.param(lambda rs, tmp: MemoryGraph().rehydrate(rs, tenant="t"), id="graph.rehydrate"),
    pytest.param(lambda rs, tmp: CreatingGraph().rehydrate(rs, tenant="t"), id="graph.rehydrate-own-create"),
    pytest.param(lambda rs, tmp: store_relationships(rs), id="graph.store_record_relationships"),
    pytest.param(lambda rs, tmp: MemoryGraph().detect_contradictions(rs[0], rs, tenant="t"),
                 id="graph.detect_contradictions"),
    pytest.param(lambda rs, tmp: [ENGINE.score_importance(r) for r in rs], id="intelligence.score_importance"),
    pytest.param(lambda rs, tmp: [ENGINE.score_quality(r) for r in rs], id="intelligence.score_quality"),
    pytest.param(lambda rs, tmp: ENGINE.detect_contradictions(rs[0], rs), id="intelligence.detect_contradictions"),
    pytest.param(lambda rs, tmp: [trust.report_supplied_stamp(r, True) for r in rs], id="trust.report_supplied_stamp"),
    pytest.param(lambda rs, tmp: [MemoryAccessPolicy().check("search", r, TenantContext(tenant_id="t")) for r in rs],
                 id="MemoryAccessPolicy.check"),
    pytest.param(lambda rs, tmp: [pii.mask_record_text(r, pii.PIIDetector()) for r in rs], id="pii.mask_record_text"),
    pytest.param(lambda rs, tmp: composite(rs), id="CompositeScorer"),
    pytest.param(lambda rs, tmp: keyword(rs), id="KeywordScorer"),
    pytest.param(lambda rs, tmp: strategy(SemanticStrategy, rs), id="SemanticStrategy"),
    pytest.param(lambda rs, tmp: strategy(HybridStrategy, rs), id="HybridStrategy"),
    pytest.param(lambda rs, tmp: strategy(RRFStrategy, rs), id="RRFStrategy"),
    pytest.param(lambda rs, tmp: strategy(KeywordStrategy, rs), id="KeywordStrategy"),
    pytest.param(lambda rs, tmp: EmbeddingReranker(Embedder()).rerank("river", results(rs)), id="EmbeddingReranker"),
    pytest.param(lambda rs, tmp: compressor.DeduplicateStrategy().compress(results(rs), 1000), id="DeduplicateStrategy"),
    pytest.param(lambda rs, tmp: compressor.ContextCompressor().compress(results(rs), 1000), id="ContextCompressor"),
    pytest.param(lambda rs, tmp: export(rs), id="MemoryExporter.export"),
    pytest.param(lambda rs, tmp: consolidate(rs), id="ConsolidationPipeline"),
    pytest.param(lambda rs, tmp: sqlite_put(tmp, rs), id="SQLiteBackend.put"),
]


def held(r):
    return [id(x) for x in gc.get_referents(r)]


# Tags are masked into a new list written back: only records without them are read alone.
WRITES_BACK = {("pii.mask_record_text", "stored")}


def cases():
    for op in OPERATIONS:
        for kind in ("bare", "packed", "stored"):
            if (op.id, kind) not in WRITES_BACK:
                yield pytest.param(op.values[0], kind, id=f"{op.id}-{kind}")


@pytest.mark.parametrize("operation,make", list(cases()))
async def test_reading_records_makes_nothing_they_keep(operation, make, tmp_path):
    records = await stored(tmp_path, 6) if make == "stored" else {"bare": bare, "packed": packed}[make](6)
    assert not any(gc.is_tracked(r) for r in records)
    before = [held(r) for r in records]
    got = operation(records, tmp_path)
    if inspect.isawaitable(got):
        got = await got
    assert [r.id for r in records if gc.is_tracked(r)] == []
    assert [held(r) for r in records] == before


def chunks(n):
    return [KnowledgeChunk(f"c{i}", "river stone topic alpha " * 3, "s", "S", i, 0.5, embedding=vector(i))
            for i in range(n)]


@pytest.mark.parametrize("operation", [
    pytest.param(lambda cs: split_into_children(cs, 8), id="split_into_children"),
])
def test_reading_chunks_makes_nothing_they_keep(operation):
    cs = chunks(4)
    assert not any(gc.is_tracked(c) for c in cs)
    operation(cs)
    assert not any(gc.is_tracked(c) for c in cs)
    assert all(len(gc.get_referents(c)) == 1 for c in cs)  # the class alone
