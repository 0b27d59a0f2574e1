import asyncio
import copy
import gc
import logging
import pathlib
import weakref

import pytest

from quarlo.runtime.knowledge.contracts.models import PARENT_MARKER, ChunkStrategy, KnowledgeChunk, KnowledgeSource
from quarlo.runtime.knowledge.enrichment import BasicEnrichmentProvider, EnrichedChunk
from quarlo.runtime.knowledge.incremental import SQLiteRecordManager, content_hash
from quarlo.runtime.knowledge.loaders import default_loader_registry
from quarlo.runtime.knowledge.pipeline.delete import KnowledgeDeleteRequest
from quarlo.runtime.knowledge.pipeline.ingest import (
    IngestPipeline,
    KnowledgeIngestRequest,
    KnowledgeIngestResult,
    _cosine,
)
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime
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
        (KnowledgeIngestRequest(docs("x"), "s", chunk_size=0), "chunk_size=0, chunk_overlap=50"),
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


STRATEGY_NAMES = "'fixed_size', 'semantic', 'recursive', 'markdown_header', 'custom'"


@pytest.mark.parametrize(
    ("strategy", "shown"),
    [
        ("recursiv", "'recursiv'"),
        ("Recursive", "'Recursive'"),
        ("markdown", "'markdown'"),
        ("", "''"),
        ("Semantic", "'Semantic'"),
        ("fixed_size ", "'fixed_size '"),
        ("whole_document", "'whole_document'"),
        (None, "None"),
        (ChunkStrategy, "<enum 'ChunkStrategy'>"),
        ("custom\ud800", "'custom\\ud800'"),
        pytest.param("x" * 100_000, "'" + "x" * 80 + "'... (100000 characters)", id="100000-characters"),
    ],
)
async def test_an_unknown_chunk_strategy_is_refused(stores, strategy, shown):
    # A name outside the strategy names used to make each document one chunk, metadata dropped, reported as
    # a success.
    await stores.metadata.store("s", KnowledgeSource("s", "t", "", "p", 0, None, state="ready"))
    result = await pipeline(stores).execute(KnowledgeIngestRequest(docs("Alpha. " * 100), "s", chunk_strategy=strategy))
    assert not result.success
    assert result.error == f"unknown chunk_strategy {shown}; expected one of {STRATEGY_NAMES}"
    assert result.metadata["ingest_result"].status == "failed"
    assert (await stores.metadata.get("s")).state == "failed"
    assert await stores.content.all() == [] and await stores.binary.get("s") is None


async def test_the_runtime_reports_an_unknown_chunk_strategy(stores):
    runtime = KnowledgeRuntime(storage_registry=stores.registry)
    with pytest.raises(RuntimeError) as refused:
        await runtime.ingest(KnowledgeIngestRequest(docs("text"), "s", chunk_strategy="recursiv"))
    assert str(refused.value) == f"Ingest failed: unknown chunk_strategy 'recursiv'; expected one of {STRATEGY_NAMES}"
    assert refused.value.__cause__ is None  # the pipeline's failure is its text, as the README says
    assert await stores.content.all() == [] and runtime.get_source("s") is None


@pytest.mark.parametrize("strategy", [*ChunkStrategy, *(m.value for m in ChunkStrategy)])
async def test_every_strategy_name_is_accepted(stores, strategy):
    result = await pipeline(stores).execute(KnowledgeIngestRequest(docs("Alpha beta. Gamma delta."), "s",
                                                                   chunk_strategy=strategy, chunk_size=12))
    assert result.success, result.error
    assert all(c.metadata["n"] == 0 for c in await stores.content.all())


async def test_custom_strategy_keeps_each_document_whole_with_its_metadata(stores):
    text = "Alpha beta. " * 100
    result = await pipeline(stores).execute(KnowledgeIngestRequest(docs(text, ""), "s", chunk_strategy="custom",
                                                                   chunk_size=20))
    assert result.success and result.data.chunks_created == 2
    assert [(c.id, c.content, c.metadata) for c in await stores.content.all()] == [
        ("s:d0:0", text, {"n": 0, "doc_id": "d0"}), ("s:d1:1", "", {"n": 1, "doc_id": "d1"})]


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


@pytest.mark.parametrize(
    ("strategy", "size", "overlap", "contents"),
    [
        ("fixed_size", 10, 50, ["abcdefghij", "klmnopqrst", "uvwxy"]),
        ("fixed_size", 10, 10, ["abcdefghij", "klmnopqrst", "uvwxy"]),
        ("recursive", 20, 50, ["Alpha beta.", "Alpha beta. Gamma delta.", "Gamma delta. Epsilon."]),
    ],
)
async def test_overlap_not_below_the_size_ingests(stores, strategy, size, overlap, contents):
    text = "abcdefghijklmnopqrstuvwxy" if strategy == "fixed_size" else "Alpha beta. Gamma delta. Epsilon."
    request = KnowledgeIngestRequest([{"content": text, "id": "d"}], "s", chunk_strategy=strategy, chunk_size=size,
                                     chunk_overlap=overlap)
    result = await pipeline(stores).execute(request)
    assert result.success, result.error
    assert [c.content for c in await stores.content.all()] == contents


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
    with pytest.raises(TypeError, match=r"^breakpoint_distance must be a number, not str \('0\.5'\)$"):
        await run._semantic_split(text, 100, "0.5")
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


async def test_the_embedders_vectors_are_freed_a_slice_at_a_time(stores, clock):
    """The chunks keep copies of their vectors; the embedder's own lists (an object per dimension) are
    freed in slices with the loop given passes between them, not all in one step."""
    log = []

    class Costly(float):  # freeing it takes 0.5 ms of the package's clock
        def __del__(self):
            clock.advance(0.0005)
            log.append("freed")

    class Embedder:
        async def batch(self, texts):
            return [[Costly(len(t)), Costly(i)] for i, t in enumerate(texts)]

    class Chunk:
        def __init__(self, content):
            self.content = content
            self._embedding = None

        @property
        def embedding(self):
            return self._embedding

        @embedding.setter
        def embedding(self, value):
            self._embedding = [float(x) for x in value]

    chunks = [Chunk(f"chunk {i}") for i in range(200)]
    task = asyncio.ensure_future(pipeline(stores, embedder=Embedder())._embed(chunks))
    while not task.done():
        log.append("other")
        await asyncio.sleep(0)
    assert task.result() is chunks
    assert [c.embedding for c in chunks] == [[float(len(c.content)), float(i)] for i, c in enumerate(chunks)]
    freed = [i for i, entry in enumerate(log) if entry == "freed"]
    assert len(freed) == 400
    assert "other" in log[freed[0]:freed[-1]]


async def test_stored_chunks_stay_out_of_the_collector_until_read(stores):
    """A stored chunk keeps its vector packed (the vector store shares it), the provider's texts as
    texts and its metadata dict as its own: the collector's full passes skip it. One whose metadata
    holds a container stays tracked; reading a container tracks the chunk again, and a cycle made
    through it is collected."""
    words = ["apple", "river", "mountain", "violin", "garden", "planet"]
    documents = docs(*[f"Alice Smith wrote of the {w} {w} in the Annual Report." for w in words])
    documents[5]["metadata"] = {"tags": ["a"]}
    result = await pipeline(stores, embedder=Embedder()).execute(KnowledgeIngestRequest(documents, "src"))
    assert result.success, result.error
    chunks = await stores.content.all()
    assert [gc.is_tracked(c) for c in chunks] == [False] * 5 + [True]
    assert not [r for c in chunks for r in gc.get_referents(c) if isinstance(r, list)]
    twin = copy.copy(chunks[3])  # a copy (a search hit) makes a metadata dict of its own
    assert not gc.is_tracked(chunks[3]) and not gc.is_tracked(twin) and twin == chunks[3]
    assert twin.metadata == chunks[3].metadata and twin.metadata is not chunks[3].metadata
    twin.metadata["seen"] = True
    assert "seen" not in chunks[3].metadata and gc.is_tracked(chunks[3])
    provider = BasicEnrichmentProvider()
    for c in chunks:
        assert c.embedding == [float(c.content.count(v)) + 0.5 for v in "aeiou"]
        assert c.entities == provider._extract_entities(c.content) and c.keywords
    [(best, score)] = await stores.vector.search(chunks[2].embedding, 1)
    assert best == chunks[2].id and score == pytest.approx(1.0)
    first = chunks[1]
    first.metadata["self"] = first
    assert gc.is_tracked(first)
    assert await stores.content.delete(first.id) and await stores.vector.delete(first.id)
    gone = weakref.ref(first)
    del first, chunks
    gc.collect()
    assert gone() is None


async def test_reembedded_chunks_stay_out_of_the_collector(stores):
    from quarlo.runtime.knowledge.pipeline.reindex import KnowledgeReindexRequest, ReindexPipeline

    await pipeline(stores, embedder=Embedder()).execute(KnowledgeIngestRequest(docs("one", "two"), "src"))
    reindexed = await ReindexPipeline(stores.registry, embedder=Embedder()).execute(
        KnowledgeReindexRequest("src", re_embed=True))
    assert reindexed.success, reindexed.error
    chunks = await stores.content.all()
    assert len(chunks) == 2 and not any(gc.is_tracked(c) for c in chunks)
    assert [c.embedding for c in chunks] == [[float(t.count(v)) + 0.5 for v in "aeiou"] for t in ("one", "two")]


@pytest.mark.parametrize("strategy", ["keyword", "semantic", "hybrid"])
async def test_a_search_leaves_the_stored_chunks_out_of_the_collector(stores, strategy):
    from quarlo.runtime.knowledge import KnowledgeRuntime

    class QueryEmbedder(Embedder):
        async def embed(self, text):
            return (await self.batch([text]))[0]

    runtime = KnowledgeRuntime(storage_registry=stores.registry, embedder=QueryEmbedder())
    texts = ["the copyright notice", "a warranty clause", "more text"]
    await runtime.ingest(KnowledgeIngestRequest(docs(*texts), "src"))
    [hit] = await runtime.search("copyright", strategy=strategy, max_results=1)
    assert hit.metadata["doc_id"] == f"d{texts.index(hit.content)}" and (strategy != "keyword" or hit.content == texts[0])
    # A hit is a copy of its stored chunk, with a metadata dict of its own.
    assert not any(gc.is_tracked(c) for c in await stores.content.all())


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


async def test_incremental_reads_stores_of_an_application_through_their_operations(tmp_path):
    """Stores other than the built-in ones (here subclasses, which the pipeline does not read in place) are asked
    through their own `get` whether an unchanged chunk's copy is still there."""
    writes = []

    class Content(InMemoryContentStore):
        async def store(self, key, value, metadata=None, *, tenant=None):
            writes.append(("content", key))
            return await super().store(key, value, metadata, tenant=tenant)

    class Vectors(InMemoryVectorStore):
        async def store(self, key, value, metadata=None, *, tenant=None):
            writes.append(("vector", key))
            return await super().store(key, value, metadata, tenant=tenant)

    stores = Stores()
    stores.content, stores.vector = Content(), Vectors()
    stores.registry.register("content", stores.content)
    stores.registry.register("vector", stores.vector)
    manager = SQLiteRecordManager(str(tmp_path / "records.db"))
    rt = KnowledgeRuntime(storage_registry=stores.registry, embedder=Embedder(), record_manager=manager)
    request = KnowledgeIngestRequest(docs("alpha text", "beta text", "gamma text"), "s", tenant="t1")
    await rt.ingest(request)
    assert len(writes) == 6
    writes.clear()
    await rt.ingest(request)
    assert writes == []
    await rt.delete(KnowledgeDeleteRequest(chunk_ids=["s:d0:0"], tenant="t1"))
    await stores.vector.delete("s:d2:2", tenant="t1")
    writes.clear()
    await rt.ingest(request)
    assert writes == [("content", "s:d0:0"), ("vector", "s:d0:0"), ("content", "s:d2:2"), ("vector", "s:d2:2")]
    restored = await stores.content.get("s:d0:0", tenant="t1")
    assert isinstance(restored, EnrichedChunk) and "is_deleted" not in restored.metadata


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


def long_text(alphabet, size):
    """About `size` characters of sentences and Markdown sections over `alphabet` (a few words), so that a
    document passes the length at which the splits move to a worker thread."""
    words = alphabet.split()
    parts, length, i = [], 0, 0
    while length < size:
        part = f"\n\n## Part {i}\n\n" if i % 25 == 0 else " ".join(words[(i + k) % len(words)] for k in range(8))
        part += f" {i}"
        part += ". " if i % 4 else "!\n"
        parts.append(part)
        length += len(part)
        i += 1
    return "".join(parts)


# One document of each str width (1, 2 and 4 bytes a character), long enough for the worker-thread split,
# then a short one and an empty one.
LONG_DOCUMENTS = [
    {"content": long_text("alpha beta gamma delta epsilon zeta", 40_000), "id": "ascii", "metadata": {"w": 1}},
    {"content": long_text("alpha délta 木曜日 ε gamma", 40_000), "id": "bmp", "metadata": {"w": 2}},
    {"content": long_text("alpha 😀ok 𝔘nicode beta", 40_000), "id": "astral"},
    {"content": "Short text. Two sentences!", "id": "short", "title": "Own title"},
    {"content": "", "id": "empty"},
]


class StepByStep(IngestPipeline):
    """A subclass: `execute` calls its steps one after another, each as the class binds it."""


async def ingest_both(request):
    """The run of the built-in class and of StepByStep on the same request, each on stores of its own."""
    out = []
    for cls in [IngestPipeline, StepByStep]:
        stores = Stores()
        run = cls(stores.registry, BasicEnrichmentProvider(), embedder=Embedder())
        copy = KnowledgeIngestRequest([dict(d) for d in request.documents], request.source_id, request.source_title,
                                      chunk_strategy=request.chunk_strategy, chunk_size=request.chunk_size,
                                      chunk_overlap=request.chunk_overlap)
        out.append((await run.execute(copy), stores))
    return out


@pytest.mark.parametrize("strategy", ["fixed_size", "recursive", "markdown_header", "semantic", "custom"])
async def test_execute_stores_what_the_steps_one_after_another_store(strategy):
    """The built-in run chunks, enriches and deduplicates a slice at a time and splits long documents on a worker
    thread; it stores exactly what the steps called one after another store, in the same order."""
    request = KnowledgeIngestRequest(LONG_DOCUMENTS, "src", "Source", chunk_strategy=strategy, chunk_size=300,
                                     chunk_overlap=30)
    (ours, mine), (theirs, steps) = await ingest_both(request)
    assert ours.success and theirs.success, (ours.error, theirs.error)
    assert ours.data.chunks_created == theirs.data.chunks_created > (4 if strategy == "custom" else 400)

    def fields(c):
        return (c.id, c.content, c.chunk_index, c.source_title, c.metadata, c.keywords, c.entities, c.embedding)

    assert [fields(c) for c in await mine.content.all()] == [fields(c) for c in await steps.content.all()]
    assert await mine.binary.get("src") == await steps.binary.get("src")
    assert mine.content.bm25_index.n_docs == steps.content.bm25_index.n_docs == ours.data.chunks_created


async def test_execute_through_the_growth_of_a_large_content_bucket():
    """A run into a large tenant bucket (past the size at which a dict of it would grow its table) stores what the
    steps called one after another store, in the same order, next to what the bucket held."""
    held = 21_845 - 3  # a dict of 2**15 slots takes 21,845 keys: the fourth new key makes it grow
    out = []
    for cls in [IngestPipeline, StepByStep]:
        stores = Stores()
        for i in range(held):
            await stores.content.store(f"old:{i}", {"id": f"old:{i}", "content": "kept"})
        run = cls(stores.registry, BasicEnrichmentProvider(), embedder=Embedder())
        docs = [{"content": f"document {i}: alpha beta", "id": f"d{i}"} for i in range(8)]
        result = await run.execute(KnowledgeIngestRequest(docs, "src"))
        assert result.success, result.error
        stored = await stores.content.all()
        out.append(([getattr(c, "id", None) or c["id"] for c in stored], stores.content.bm25_index.n_docs))
    assert out[0] == out[1]
    assert len(out[0][0]) == held + 8 and out[0][0][held:] == [f"src:d{i}:{i}" for i in range(8)]
    assert out[0][1] == 8


class Unmergeable:
    """Metadata that is truthy but no mapping: copying it into a chunk's metadata raises."""

    def __bool__(self):
        return True


@pytest.mark.parametrize(
    ("strategy", "documents", "size"),
    [
        ("fixed_size", [{"content": "fine", "id": "a"}, {"content": None, "id": "b"}], 100),
        ("fixed_size", [{"content": "x", "id": "a", "metadata": Unmergeable()}, {"content": None, "id": "b"}], 100),
        ("recursive", [{"content": "fine", "id": "a"}, {"content": 7, "id": "b"}], 100),
        ("recursive", [{"content": 7, "id": "a"}], 1),
        ("markdown_header", [{"content": "x " * 20_000, "id": "a", "metadata": Unmergeable()}], 100),
        ("fixed_size", [{"content": "text \ud800 with a lone surrogate", "id": "a"}], 100),
    ],
)
async def test_execute_fails_with_the_error_of_the_steps(strategy, documents, size):
    request = KnowledgeIngestRequest(documents, "src", chunk_strategy=strategy, chunk_size=size, chunk_overlap=0)
    (ours, mine), (theirs, _) = await ingest_both(request)
    assert not ours.success and ours.error == theirs.error
    assert await mine.content.all() == [] and await mine.binary.get("src") is None


async def assert_whole(stores, total):
    """Every stored chunk has its keyword-index entry and its vector; the raw bytes come only with the last."""
    stored = await stores.content.all()
    index = stores.content.bm25_index
    assert index.n_docs == len(stored) <= total
    for c in stored:
        assert index.doc_len(c.id) > 0 and await stores.vector.get(c.id) is c
    raw = await stores.binary.get("src")
    assert raw is None if len(stored) < total else raw == "".join(c.content for c in stored).encode()
    return len(stored)


@pytest.mark.parametrize("moment", ["registered", "first chunks stored"])
async def test_cancelled_ingest_leaves_no_chunk_half_written(stores, moment):
    """Cancelled while its work is on a worker thread or between the slices of its writes, the run stops there:
    the chunks stored so far are whole, nothing more is written, and the source stays "indexing"."""
    run = pipeline(stores, embedder=Embedder())
    request = KnowledgeIngestRequest([dict(d) for d in LONG_DOCUMENTS[:3]], "src", chunk_strategy="recursive",
                                     chunk_size=100, chunk_overlap=0)
    total = len(run._deduplicate(run._chunk(request, None)))
    task = asyncio.ensure_future(run.execute(request))

    async def reached():
        source = await stores.metadata.get("src")
        if moment == "registered":
            return source is not None and source.state == "indexing"
        return len(await stores.content.all()) > 0

    while not await reached():
        await asyncio.sleep(0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    stored = await assert_whole(stores, total)
    assert stored == 0 if moment == "registered" else 0 < stored < total
    for _ in range(20):  # a worker job still running finishes unseen; the stores stay as they are
        await asyncio.sleep(0.005)
    assert await assert_whole(stores, total) == stored
    assert (await stores.metadata.get("src")).state == "indexing"
    again = await run.execute(request)
    assert again.success and await assert_whole(stores, total) == total


@pytest.mark.parametrize("strategy", ["fixed_size", "recursive", "semantic"])
@pytest.mark.parametrize(("metadata", "tracked"), [({"w": 1, "tag": "x"}, False), ({"tags": ["a", "b"]}, True)])
async def test_split_chunks_stay_out_of_the_collector_and_the_embedders_lists_are_kept(stores, strategy, metadata,
                                                                                     tracked):
    """The splitters' chunk records hold only texts and numbers, so they are made untracked and feed no collections
    while a run holds thousands of them; metadata holding a container keeps them tracked. The lists of vectors the
    embedder returns and keeps are left as it made them."""

    class Keeping(Embedder):
        async def batch(self, texts):
            out = await super().batch(texts)
            self.kept.append(out)
            return out

    embedder = Keeping()
    embedder.kept = []
    run = pipeline(stores, embedder=embedder)
    text = LONG_DOCUMENTS[1]["content"]
    documents = [{"content": text[i * 3000:(i + 1) * 3000], "id": f"d{i}", "metadata": metadata} for i in range(3)]
    request = KnowledgeIngestRequest(documents, "src", chunk_strategy=strategy, chunk_size=300, chunk_overlap=30)
    chunks = await run._semantic_chunk(request, None) if strategy == "semantic" else run._chunk(request, None)
    assert len(chunks) > 20 and [gc.is_tracked(c) for c in chunks] == [tracked] * len(chunks)
    embedder.kept.clear()
    result = await run.execute(request)
    assert result.success, result.error
    stored = await stores.content.all()
    assert len(stored) == result.data.chunks_created > 20
    assert len(embedder.kept) == (4 if strategy == "semantic" else 1)  # a batch of sentences per document first
    assert all(type(v) is list and len(v) == 5 for out in embedder.kept for v in out)
    assert [c.embedding for c in stored] == embedder.kept[-1][: len(stored)]
