import asyncio
import logging
import pathlib

import pytest

from quarlo.runtime.knowledge.contracts.models import PARENT_MARKER, KnowledgeChunk, KnowledgeSource
from quarlo.runtime.knowledge.enrichment import BasicEnrichmentProvider, EnrichedChunk
from quarlo.runtime.knowledge.incremental import SQLiteRecordManager, content_hash
from quarlo.runtime.knowledge.loaders import default_loader_registry
from quarlo.runtime.knowledge.pipeline.ingest import (
    IngestPipeline,
    KnowledgeIngestRequest,
    KnowledgeIngestResult,
    _cosine,
)
from quarlo.runtime.knowledge.storage import StorageRegistry
from quarlo.runtime.knowledge.storage_impl import (
    InMemoryBinaryStore,
    InMemoryContentStore,
    InMemoryMetadataStore,
    InMemoryVectorStore,
)

FIXTURES = pathlib.Path(__file__).parent / "fixtures"


class Embedder:
    """Deterministic: a vector from the text's letters; records every batch."""

    def __init__(self, extra=0, fail=None):
        self.calls = []
        self.extra = extra
        self.fail = fail

    async def batch(self, texts):
        self.calls.append(list(texts))
        if self.fail is not None:
            raise self.fail
        vectors = [[float(t.count(c)) + 0.5 for c in "aeiou"] for t in texts]
        return vectors + [[1.0] * 5] * self.extra if self.extra >= 0 else vectors[: self.extra]


class Stores:
    def __init__(self):
        self.metadata = InMemoryMetadataStore()
        self.content = InMemoryContentStore()
        self.vector = InMemoryVectorStore()
        self.binary = InMemoryBinaryStore()
        self.registry = StorageRegistry()
        for name in ["metadata", "content", "vector", "binary"]:
            self.registry.register(name, getattr(self, name))


@pytest.fixture
def stores():
    return Stores()


def pipeline(stores, **kwargs):
    return IngestPipeline(stores.registry, BasicEnrichmentProvider(), **kwargs)


def docs(*texts):
    return [{"content": t, "id": f"d{i}", "metadata": {"n": i}} for i, t in enumerate(texts)]


async def test_default_road_with_loaded_documents(stores):
    registry = default_loader_registry()
    documents = []
    for name in ["paragraphs.docx", "report.pdf", "workbook.xlsx"]:
        loaded = await registry.load_spec({"path": str(FIXTURES / name)})
        documents.append({"content": loaded.content, "id": name, "title": loaded.title, "metadata": loaded.metadata})
    embedder = Embedder()
    events = []

    class Emitter:
        async def emit(self, name, data):
            events.append((name, data))

    run = pipeline(stores, embedder=embedder, event_emitter=Emitter())
    result = await run.execute(
        KnowledgeIngestRequest(documents, "src", "Source", chunk_strategy="recursive", chunk_size=20, chunk_overlap=4)
    )
    assert result.success, result.error
    data = result.data
    assert isinstance(data, KnowledgeIngestResult) and data.status == "success"
    assert result.metadata == {"chunks_created": data.chunks_created} and data.latency_ms >= 0
    chunks = await stores.content.all()
    assert len(chunks) == data.chunks_created > 3 and len(embedder.calls) == 1
    assert all(isinstance(c, EnrichedChunk) and c.embedding for c in chunks)
    assert chunks[0].id == "src:paragraphs.docx:0" and chunks[0].metadata["doc_id"] == "paragraphs.docx"
    assert chunks[1].id in [k for k, s in await stores.vector.search(chunks[1].embedding, 100) if s > 0.9999]
    assert await stores.binary.get("src") == "".join(c.content for c in chunks).encode()
    source = await stores.metadata.get("src")
    assert (source.state, source.chunk_count, source.metadata["document_count"]) == ("ready", len(chunks), 3)
    assert source.indexed_at >= source.updated_at >= source.last_updated == source.created_at
    assert stores.content.bm25_index.n_docs == len(chunks)
    assert events == [("knowledge.ingested", {"source_id": "src", "chunks_created": len(chunks),
                                              "latency_ms": data.latency_ms, "chunk_strategy": "recursive"})]
    again = await run.execute(KnowledgeIngestRequest(docs("new text"), "src"))
    source = await stores.metadata.get("src")
    assert again.success and source.chunk_count == len(chunks) + 1 and source.metadata["document_count"] == 4


@pytest.mark.parametrize(
    ("request_", "error"),
    [
        (KnowledgeIngestRequest([], ""), "Documents list must not be empty"),
        (KnowledgeIngestRequest(docs("x"), ""), "source_id is required"),
        (KnowledgeIngestRequest(docs("x"), "s", chunk_size=100, chunk_overlap=100), "chunk_size=100, chunk_overlap=100"),
        (KnowledgeIngestRequest(docs("x"), "s", chunk_size=100, chunk_overlap=-20), "chunk_size=100, chunk_overlap=-20"),
    ],
)
async def test_refused_requests_fail_and_mark_a_stored_source_failed(stores, request_, error):
    await stores.metadata.store(request_.source_id, KnowledgeSource(request_.source_id, "t", "", "p", 0, None,
                                                                     state="ready"))
    result = await pipeline(stores).execute(request_)
    assert not result.success and error in result.error
    failed = result.metadata["ingest_result"]
    assert (failed.status, failed.chunks_created, failed.source_id) == ("failed", 0, request_.source_id)
    assert (await stores.metadata.get(request_.source_id)).state == "failed"
    assert await stores.content.all() == []


async def test_fixed_windows_and_deduplication(stores):
    text = "x" * 920
    run = pipeline(stores)
    request = KnowledgeIngestRequest(docs(text, text), "s")
    chunks = run._chunk(request, None)
    assert [(c.id, c.metadata["original_offset"], len(c.content)) for c in chunks] == [
        ("s:d0:0", 0, 500), ("s:d0:1", 450, 470), ("s:d0:2", 900, 20),
        ("s:d1:3", 0, 500), ("s:d1:4", 450, 470), ("s:d1:5", 900, 20),
    ]
    result = await run.execute(request)
    assert result.data.chunks_created == 3
    assert [c.id for c in await stores.content.all()] == ["s:d0:0", "s:d0:1", "s:d0:2"]


def test_chunk_strategies(stores):
    run = pipeline(stores)
    request = KnowledgeIngestRequest([{"content": "Alpha beta. Gamma delta. Epsilon.", "id": "a"}], "s",
                                     chunk_strategy="recursive", chunk_size=20, chunk_overlap=4)
    assert [c.content for c in run._chunk(request, None)] == ["Alpha beta.", "eta. Gamma delta.", "lta. Epsilon."]
    request.chunk_strategy = "Recursive"
    only = run._chunk(request, None)
    assert len(only) == 1 and only[0].metadata == {"doc_id": "a"}
    request.chunk_strategy = "markdown_header"
    request.documents = [{"content": "intro\n# One\nbody\n## Two\nmore", "id": "m", "metadata": {"doc_id": "x"}}]
    request.chunk_overlap = 0
    assert [c.content for c in run._chunk(request, None)] == ["intro", "# One\nbody", "## Two\nmore"]
    assert run._chunk(request, None)[0].metadata == {"doc_id": "m"}
    no_id = KnowledgeIngestRequest([{"content": "abc"}], "s")
    first, second = run._chunk(no_id, None)[0], run._chunk(no_id, None)[0]
    assert len(first.metadata["doc_id"]) == 36 and first.id != second.id
    assert run._chunk(KnowledgeIngestRequest([{}], "s"), None) == []
    assert run._apply_overlap(["one two", "three", "four"], 3) == ["one two", "two three", "ree four"]


async def test_semantic_strategy_groups_by_embedding_distance(stores):
    class Topics:
        async def batch(self, texts):
            return [[1.0, 0.0] if "cat" in t else [0.0, 1.0] for t in texts]

    run = pipeline(stores, embedder=Topics())
    text = "The cat sat.  The cat ran!\nStocks fell. Stocks rose? The cat slept."
    assert await run._semantic_split(text, 100) == [
        "The cat sat. The cat ran!", "Stocks fell. Stocks rose?", "The cat slept."]
    assert await run._semantic_split(text, 20) == [
        "The cat sat.", "The cat ran!", "Stocks fell.", "Stocks rose?", "The cat slept."]
    plain = pipeline(stores)
    assert await plain._semantic_split(text, 30) == plain._recursive_split(text, 30)
    result = await run.execute(KnowledgeIngestRequest([{"content": text, "id": "d"}], "s", chunk_strategy="semantic",
                                                      chunk_size=100, chunk_overlap=0))
    assert [c.id for c in await stores.content.all()] == ["s:d:0", "s:d:1", "s:d:2"]
    assert result.success
    assert _cosine([1, 0], [1, 0]) == pytest.approx(1.0) and _cosine([1, 0], [-1, 0]) == pytest.approx(-1.0)
    assert _cosine([], []) == 0.0 and _cosine([1, 2], [1]) == 0.0 and _cosine([0, 0], [1, 1]) == 0.0


@pytest.mark.parametrize("extra", [-1, 1])
async def test_vector_count_mismatch_fails_before_any_change(stores, extra):
    run = pipeline(stores, embedder=Embedder(extra=extra))
    enriched = run._enrich([KnowledgeChunk(f"c{i}", "text", "s", "", i, 0.0) for i in range(3)])
    with pytest.raises(ValueError, match="vectors for 3 chunks"):
        await run._embed(enriched)
    assert all(c.embedding == [] for c in enriched)
    result = await run.execute(KnowledgeIngestRequest(docs("a", "b", "c"), "s", chunk_size=10, chunk_overlap=0))
    assert not result.success and (await stores.metadata.get("s")).state == "failed"


async def test_cancellation_passes_through(stores):
    run = pipeline(stores, embedder=Embedder(fail=asyncio.CancelledError()))
    with pytest.raises(asyncio.CancelledError):
        await run.execute(KnowledgeIngestRequest(docs("text"), "s"))
    assert (await stores.metadata.get("s")).state == "indexing"


async def test_graph_extraction_failure_is_logged_and_ready(stores, caplog):
    class Extractor:
        async def extract_and_store(self, chunks, store, *, tenant=None):
            raise RuntimeError("graph down")

    run = pipeline(stores, graph_store=object(), graph_extractor=Extractor())
    with caplog.at_level(logging.WARNING, logger="quarlo.runtime.knowledge.pipeline.ingest"):
        result = await run.execute(KnowledgeIngestRequest(docs("text"), "s"))
    assert result.success and (await stores.metadata.get("s")).state == "ready"
    warnings = [r for r in caplog.records if r.getMessage() == "EXTRACT_GRAPH step failed; ingest continues"]
    assert len(warnings) == 1 and warnings[0].exc_info[0] is RuntimeError


async def test_incremental_reingest_writes_only_changes(stores, tmp_path):
    manager = SQLiteRecordManager(str(tmp_path / "records.db"))
    embedder = Embedder()
    run = pipeline(stores, embedder=embedder, record_manager=manager)
    texts = ["alpha " * 30, "beta " * 30, "gamma " * 30]
    request = KnowledgeIngestRequest(docs(*texts), "s", chunk_size=100, chunk_overlap=10, tenant="t1")
    first = await run.execute(request)
    stored = await stores.content.all(tenant="t1")
    assert first.success and first.data.chunks_created == len(stored) > 3
    again = await run.execute(request)
    assert again.data.chunks_created == first.data.chunks_created and len(embedder.calls) == 1
    before = {c.id: c for c in stored}
    request.documents = docs(texts[0], "beta changed " * 5)
    third = await run.execute(request)
    kept = await stores.content.all(tenant="t1")
    changed = [c.id for c in kept if c is not before.get(c.id)]
    assert changed and all(i.startswith("s:d1") for i in changed)
    assert embedder.calls[-1] == [c.content for c in kept if c.id in changed]
    assert [c.id for c in kept if c.id.startswith("s:d2")] == []
    assert third.data.chunks_created == len(kept)
    records = await manager.list_keys("t1\x00s")
    assert records == {c.id: content_hash(c.content) for c in kept}
    source = await stores.metadata.get("s", tenant="t1")
    assert source.chunk_count == len(kept) and source.metadata["document_count"] == 2
    assert await stores.content.all() == [] and await stores.metadata.get("s") is None


async def test_parent_aware_ingest_stores_parents_whole(stores):
    run = pipeline(stores, embedder=Embedder(), child_chunk_size=4)
    result = await run.execute(KnowledgeIngestRequest([{"content": "abcdefghij", "id": "p"}, {"content": "", "id": "e"}],
                                                      "s", chunk_strategy="recursive", chunk_size=50, chunk_overlap=0))
    assert result.success and result.data.chunks_created == 3
    parent = await stores.content.get("s:p:0")
    assert parent.metadata[PARENT_MARKER] is True and not isinstance(parent, EnrichedChunk)
    children = [await stores.content.get(f"s:p:0:child:{n}") for n in range(3)]
    assert [c.content for c in children] == ["abcd", "efgh", "ij"]
    assert all(c.metadata == {"doc_id": "p", "parent_id": "s:p:0"} and c.embedding for c in children)
    assert stores.content.bm25_index.n_docs == 3  # parents stay out of the keyword index
    assert [k for k, _ in await stores.vector.search(children[0].embedding, 10)][0].startswith("s:p:0:child")
    assert await stores.binary.get("s") == b"abcdefghij"


async def test_tenants_never_cross(stores):
    run = pipeline(stores, embedder=Embedder())
    for tenant in ["t1", "t2"]:
        for user in ["u1", "u2"]:
            result = await run.execute(KnowledgeIngestRequest(docs(f"{tenant} {user} text"), user, tenant=tenant))
            assert result.success
    for tenant in ["t1", "t2"]:
        for user in ["u1", "u2"]:
            [chunk] = [c for c in await stores.content.all(tenant=tenant) if c.source_id == user]
            assert chunk.content == f"{tenant} {user} text"
            assert (await stores.binary.get(user, tenant=tenant)) == chunk.content.encode()
    assert await stores.content.all() == [] and await stores.metadata.all() == []


async def test_concurrent_ingests_of_one_source_take_turns(stores):
    class Slow(Embedder):
        async def batch(self, texts):
            await asyncio.sleep(0)
            return await super().batch(texts)

    run = pipeline(stores, embedder=Slow())
    requests = [KnowledgeIngestRequest([{"content": f"document {i}", "id": f"d{i}"}], "s") for i in range(3)]
    other = KnowledgeIngestRequest([{"content": "elsewhere", "id": "x"}], "s", tenant="t1")
    results = await asyncio.gather(*(run.execute(r) for r in requests + [other]))
    assert all(r.success for r in results)
    source = await stores.metadata.get("s")
    assert (source.chunk_count, source.metadata["document_count"]) == (3, 3)
    assert (await stores.metadata.get("s", tenant="t1")).chunk_count == 1
