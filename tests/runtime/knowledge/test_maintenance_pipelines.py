import asyncio
import logging

import pytest

from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk, KnowledgeSource
from quarlo.runtime.knowledge.enrichment import EnrichedChunk
from quarlo.runtime.knowledge.errors import KnowledgeError
from quarlo.runtime.knowledge.pipeline import (
    DeletePipeline,
    KnowledgeDeleteRequest,
    KnowledgeDeleteResult,
    KnowledgeReindexRequest,
    KnowledgeReindexResult,
    KnowledgeUpdateRequest,
    KnowledgeUpdateResult,
    ReindexPipeline,
    UpdatePipeline,
)
from quarlo.runtime.knowledge.storage import StorageRegistry
from quarlo.runtime.knowledge.storage_impl import (
    InMemoryContentStore,
    InMemoryMetadataStore,
    InMemoryVectorStore,
)


class Stores:
    def __init__(self, vector=True):
        self.metadata = InMemoryMetadataStore()
        self.content = InMemoryContentStore()
        self.vector = InMemoryVectorStore()
        self.registry = StorageRegistry()
        self.registry.register("metadata", self.metadata)
        self.registry.register("content", self.content)
        if vector:
            self.registry.register("vector", self.vector)


class Embedder:
    def __init__(self, fail=None):
        self.fail = fail
        self.texts = []

    async def embed(self, text):
        self.texts.append(text)
        if self.fail:
            raise self.fail
        return [float(len(text)), 1.0]


class Recorder:
    def __init__(self, fail=None):
        self.calls = []
        self.fail = fail

    async def emit(self, name, data):
        self.calls.append((name, data))
        if self.fail:
            raise self.fail

    async def on_update(self, chunk_id, *, tenant=None):
        self.calls.append(("on_update", chunk_id, tenant))

    async def on_delete(self, key, *, tenant=None):
        self.calls.append(("on_delete", key, tenant))


def chunk(cid, source="s1", **meta):
    return KnowledgeChunk(cid, f"text of {cid}", source, "T", 0, 0.0, metadata=dict(meta))


@pytest.fixture
def stores():
    return Stores()


async def seed(stores, tenant=None, ids=("c1", "c2", "c3"), source="s1"):
    for cid in ids:
        c = chunk(cid, source, lang="en" if cid != "c3" else "de")
        await stores.content.store(cid, c, tenant=tenant)
        await stores.vector.store(cid, [1.0, 0.0], c, tenant=tenant)


# ---- Update -----------------------------------------------------------------------------------------


async def test_update_versions_merge_and_reembed(stores):
    c = EnrichedChunk("c1", "old", "s1", "T", 0, 0.0, metadata={"a": 1, "b": 2}, embedding=[0.0, 0.0])
    await stores.content.store("c1", c)
    rec = Recorder()
    pipe = UpdatePipeline(stores.registry, rec, Embedder(), rec)
    result = await pipe.execute(KnowledgeUpdateRequest("c1", "new text", {"b": 3, "c": 4, "version": 9}, 1))
    assert result.success and result.metadata == {}
    data = result.data
    assert isinstance(data, KnowledgeUpdateResult) and (data.chunk_id, data.version, data.error) == ("c1", 2, None)
    assert c.content == "new text" and c.metadata == {"a": 1, "b": 3, "c": 4, "version": 9}
    assert await stores.metadata.get("c1") == {"b": 3, "c": 4, "version": 2}
    assert await stores.vector.get("c1") is c and c.embedding == [8.0, 1.0]
    assert rec.calls == [("on_update", "c1", None),
                         ("knowledge.updated", {"chunk_id": "c1", "version": 2, "latency_ms": data.latency_ms})]
    assert [k for k, _ in await stores.content.search_text("new text", 5)] == ["c1"]
    again = await pipe.execute(KnowledgeUpdateRequest("c1", "x", {}, 1))
    assert not again.success and again.error == "Version mismatch: expected 1, got 2"
    assert (await pipe.execute(KnowledgeUpdateRequest("c1", "x", {}, 2))).data.version == 3


@pytest.mark.parametrize("record", [None, {}, {"other": 1}])
async def test_missing_or_bare_version_record_counts_as_one(stores, record):
    await stores.content.store("c1", "plain text")
    if record is not None:
        await stores.metadata.store("c1", record)
    pipe = UpdatePipeline(stores.registry)
    assert (await pipe.execute(KnowledgeUpdateRequest("c1", "t", {}, 2))).error == "Version mismatch: expected 2, got 1"
    assert await stores.content.get("c1") == "plain text"
    assert (await pipe.execute(KnowledgeUpdateRequest("c1", "t", {}, 1))).data.version == 2
    assert await stores.content.get("c1") == "t"


async def test_update_map_shaped_chunk_and_missing_chunk(stores):
    old = {"content": "old", "metadata": {"a": 1}, "extra": True}
    await stores.content.store("m", old)
    emb = Embedder()
    pipe = UpdatePipeline(stores.registry, embedder=emb)
    assert (await pipe.execute(KnowledgeUpdateRequest("m", "new", {"b": 2}, 1))).success
    assert await stores.content.get("m") == {"content": "new", "metadata": {"a": 1, "b": 2}, "extra": True}
    assert old == {"content": "old", "metadata": {"a": 1}, "extra": True}
    assert await stores.vector.get("m") is old
    await stores.metadata.store("ghost", {"version": 1})
    missing = await pipe.execute(KnowledgeUpdateRequest("ghost", "x", {}, 1))
    assert (missing.success, missing.error, missing.metadata) == (False, "Chunk 'ghost' not found", {})


async def test_update_embedder_failure_leaves_the_written_version(stores):
    await stores.content.store("c1", chunk("c1"))
    pipe = UpdatePipeline(stores.registry, embedder=Embedder(fail=RuntimeError("embedder down")))
    with pytest.raises(RuntimeError, match="embedder down"):
        await pipe.execute(KnowledgeUpdateRequest("c1", "x", {}, 1))
    assert (await stores.metadata.get("c1"))["version"] == 2
    no_vector = Stores(vector=False)
    await no_vector.content.store("c1", chunk("c1"))
    assert (await UpdatePipeline(no_vector.registry, embedder=Embedder()).execute(
        KnowledgeUpdateRequest("c1", "x", {}, 1))).success


async def test_concurrent_updates_with_one_version_cannot_both_pass(stores):
    class SlowMetadata(InMemoryMetadataStore):
        async def get(self, key, *, tenant=None):
            await asyncio.sleep(0)
            return await super().get(key, tenant=tenant)

    slow = SlowMetadata()
    stores.registry.register("metadata", slow)
    await stores.content.store("c1", chunk("c1"))
    pipe = UpdatePipeline(stores.registry)
    results = await asyncio.gather(*(pipe.execute(KnowledgeUpdateRequest("c1", f"v{i}", {}, 1)) for i in range(3)))
    assert [r.success for r in results].count(True) == 1
    assert (await slow.get("c1"))["version"] == 2


async def test_update_tenants_never_cross(stores):
    for tenant in ["t1", "t2"]:
        await stores.content.store("c1", chunk("c1", tenant=tenant), tenant=tenant)
    pipe = UpdatePipeline(stores.registry)
    assert (await pipe.execute(KnowledgeUpdateRequest("c1", "one", {}, 1, tenant="t1"))).success
    assert (await pipe.execute(KnowledgeUpdateRequest("c1", "two", {}, 1, tenant="t2"))).success
    assert (await stores.content.get("c1", tenant="t1")).content == "one"
    assert (await stores.content.get("c1", tenant="t2")).content == "two"
    assert await stores.content.get("c1") is None and await stores.metadata.get("c1") is None


# ---- Delete -------------------------------------------------------------------------------------------


async def test_delete_by_ids_marks_drops_vectors_and_keyword_hits(stores, caplog):
    await seed(stores)
    rec = Recorder()
    pipe = DeletePipeline(stores.registry, rec, rec)
    assert stores.content.bm25_index.n_docs == 3
    with caplog.at_level(logging.INFO, logger="quarlo.runtime.knowledge.pipeline.delete"):
        result = await pipe.execute(KnowledgeDeleteRequest(chunk_ids=["c1", "missing", "c1"]))
    assert result.success and isinstance(result.data, KnowledgeDeleteResult)
    assert result.data.deleted_count == 1 and list(result.metadata) == ["deleted_count", "latency_ms"]
    stored = await stores.content.get("c1")
    assert stored == {"id": "c1", "content": "text of c1", "source_id": "s1", "source_title": "T",
                      "chunk_index": 0, "score": 0.0, "metadata": {"lang": "en", "is_deleted": True}}
    assert await stores.vector.get("c1") is None and stores.content.bm25_index.n_docs == 2
    assert rec.calls[0] == ("on_delete", "", None)
    assert rec.calls[1][0] == "knowledge.deleted" and rec.calls[1][1]["chunk_ids"] == ["c1", "missing", "c1"]
    assert "NOTIFY stage (placeholder): deleted 1 chunks for source=None" in caplog.text


async def test_delete_by_source_and_by_filter(stores):
    await seed(stores)
    await seed(stores, ids=("x1",), source="s2")
    await stores.metadata.store("s2", KnowledgeSource("s2", "", "", "p", 1, None))
    pipe = DeletePipeline(stores.registry)
    by_filter = await pipe.execute(KnowledgeDeleteRequest(chunk_ids=["x1"], filter={"lang": "de"}))
    assert by_filter.data.deleted_count == 1 and (await stores.content.get("c3"))["metadata"]["is_deleted"]
    assert isinstance(await stores.content.get("x1"), KnowledgeChunk)
    by_source = await pipe.execute(KnowledgeDeleteRequest(chunk_ids=["c1"], source_id="s2", filter={"lang": "en"}))
    assert by_source.data.deleted_count == 1 and isinstance(await stores.content.get("c1"), KnowledgeChunk)
    again = await pipe.execute(KnowledgeDeleteRequest(source_id="s2"))
    assert again.data.deleted_count == 0


@pytest.mark.parametrize(
    ("request_", "error"),
    [
        (KnowledgeDeleteRequest(), "One of chunk_ids, source_id or filter must be provided"),
        (KnowledgeDeleteRequest(chunk_ids=[], source_id="", filter={}, tenant="t"),
         "One of chunk_ids, source_id or filter must be provided"),
        (KnowledgeDeleteRequest(chunk_ids=["c1"], source_id="nope"), "Knowledge source 'nope' not found"),
    ],
)
async def test_delete_refusals(stores, request_, error):
    await seed(stores)
    rec = Recorder()
    result = await DeletePipeline(stores.registry, rec, rec).execute(request_)
    assert (result.success, result.error, list(result.metadata)) == (False, error, ["latency_ms"])
    assert rec.calls == [] and isinstance(await stores.content.get("c1"), KnowledgeChunk)


async def test_delete_errors_and_request_type(stores):
    assert (await DeletePipeline(stores.registry).execute({"chunk_ids": ["c1"]})).error == "Invalid request type"
    await seed(stores)
    failing = Recorder(fail=KnowledgeError("handler says no"))
    result = await DeletePipeline(stores.registry, failing).execute(KnowledgeDeleteRequest(chunk_ids=["c1"]))
    assert result.error == "handler says no" and (await stores.content.get("c2")) is not None
    with pytest.raises(ValueError, match="Cannot mix"):
        await DeletePipeline(stores.registry).execute(KnowledgeDeleteRequest(filter={"and": [], "x": 1}))
    with pytest.raises(RuntimeError):
        await DeletePipeline(stores.registry, Recorder(fail=RuntimeError("x"))).execute(
            KnowledgeDeleteRequest(chunk_ids=["c2"]))
    no_vector = Stores(vector=False)
    await seed(no_vector)
    assert (await DeletePipeline(no_vector.registry).execute(KnowledgeDeleteRequest(chunk_ids=["c1"]))).success


async def test_delete_tenants_never_cross(stores):
    for tenant in ["t1", "t2"]:
        await seed(stores, tenant=tenant)
        await stores.metadata.store("s1", KnowledgeSource("s1", "", "", "p", 3, None), tenant=tenant)
    pipe = DeletePipeline(stores.registry)
    result = await pipe.execute(KnowledgeDeleteRequest(source_id="s1", tenant="t1"))
    assert result.data.deleted_count == 3
    for c in ("c1", "c2", "c3"):
        assert isinstance(await stores.content.get(c, tenant="t2"), KnowledgeChunk)
    assert await stores.vector.get("c1", tenant="t2") is not None and await stores.vector.get("c1", tenant="t1") is None
    assert (await pipe.execute(KnowledgeDeleteRequest(source_id="s1"))).error == "Knowledge source 's1' not found"


# ---- Reindex ------------------------------------------------------------------------------------------


class Batch:
    def __init__(self, extra=0):
        self.extra = extra
        self.calls = []

    async def batch(self, texts):
        self.calls.append(list(texts))
        vectors = [[float(len(t)), 2.0] for t in texts]
        return vectors + [[0.0, 1.0]] * self.extra if self.extra >= 0 else vectors[: self.extra]


async def ready_source(stores, state="ready", tenant=None):
    await stores.metadata.store("s1", KnowledgeSource("s1", "", "", "p", 3, None, state=state), tenant=tenant)
    for cid in ("c1", "c2"):
        c = EnrichedChunk(cid, f"text {cid}", "s1", "T", 0, 0.0)
        await stores.content.store(cid, c, tenant=tenant)
    await stores.content.store("other", EnrichedChunk("other", "x", "s2", "T", 0, 0.0), tenant=tenant)


async def test_reindex_reembeds_and_moves_the_source_back_to_ready(stores, caplog):
    await ready_source(stores)
    rec = Recorder()
    batch = Batch()
    pipe = ReindexPipeline(stores.registry, rec, batch, None)
    with caplog.at_level(logging.INFO, logger="quarlo.runtime.knowledge.pipeline.reindex"):
        result = await pipe.execute(KnowledgeReindexRequest("s1", re_embed=True))
    assert result.success and result.metadata == {"chunks_reindexed": 2}
    assert isinstance(result.data, KnowledgeReindexResult) and result.data.error is None
    assert batch.calls == [["text c1", "text c2"]]
    assert (await stores.content.get("c1")).embedding == [7.0, 2.0]
    assert await stores.vector.get("c2") is await stores.content.get("c2")
    source = await stores.metadata.get("s1")
    assert source.state == "ready" and source.indexed_at is not None
    assert [r.getMessage() for r in caplog.records] == [
        "Rebuilding text index for source s1", "Rebuilding vector index for source s1", "Reindex complete for source s1"]
    assert rec.calls == [("knowledge.reindexed", {"source_id": "s1", "chunks_reindexed": 2,
                                                  "latency_ms": result.data.latency_ms, "re_embed": True})]
    plain = await ReindexPipeline(stores.registry, embedder=batch).execute(KnowledgeReindexRequest("s1"))
    assert plain.data.chunks_reindexed == 2 and len(batch.calls) == 1


@pytest.mark.parametrize(
    ("state", "error"),
    [
        ("pending", "Invalid state transition: pending \u2192 indexing"),
        ("archived", "Invalid state transition: archived \u2192 indexing"),
        (None, "Knowledge source 's1' not found"),
    ],
)
async def test_reindex_refusals_mark_failed(stores, state, error):
    if state is not None:
        await ready_source(stores, state=state)
    result = await ReindexPipeline(stores.registry).execute(KnowledgeReindexRequest("s1"))
    assert (result.success, result.error) == (False, error)
    assert result.metadata["result"].chunks_reindexed == 0 and result.metadata["result"].error == error
    stored = await stores.metadata.get("s1")
    assert stored is None if state is None else stored.state == "failed"


async def test_plain_chunks_get_their_vector_from_update_and_reindex(stores):
    await stores.metadata.store("s1", KnowledgeSource("s1", "", "", "p", 2, None, state="ready"))
    await seed(stores, ids=("c1", "c2"))
    c1, c2 = await stores.content.get("c1"), await stores.content.get("c2")
    assert type(c1) is KnowledgeChunk and c1.embedding is None
    updated = await UpdatePipeline(stores.registry, embedder=Embedder()).execute(
        KnowledgeUpdateRequest("c1", "new", {}, 1))
    assert updated.success and c1.embedding == [3.0, 1.0] and await stores.vector.get("c1") is c1
    reindexed = await ReindexPipeline(stores.registry, embedder=Batch()).execute(
        KnowledgeReindexRequest("s1", re_embed=True))
    assert reindexed.success
    assert (c1.embedding, c2.embedding) == ([3.0, 2.0], [10.0, 2.0])
    assert await stores.content.get("c2") is c2 and await stores.vector.get("c2") is c2


@pytest.mark.parametrize("extra", [-1, 1])
async def test_reindex_vector_count_mismatch_writes_nothing(stores, extra):
    await ready_source(stores)
    result = await ReindexPipeline(stores.registry, embedder=Batch(extra)).execute(
        KnowledgeReindexRequest("s1", re_embed=True))
    assert not result.success and "vectors for 2 chunks" in result.error
    assert (await stores.content.get("c1")).embedding == [] and await stores.vector.all() == []
    assert (await stores.metadata.get("s1")).state == "failed"


async def test_reindex_frees_the_embedders_vectors_a_slice_at_a_time(clock):
    """Re-embedding keeps copies of the vectors in the chunks; the embedder's own lists (an object per
    dimension) are freed in slices with the loop given passes between them, not all in one step."""
    stores = Stores(vector=False)
    log = []

    class Costly(float):  # freeing it takes 0.5 ms of the package's clock
        def __del__(self):
            clock.advance(0.0005)
            log.append("freed")

    class Embedder:
        async def batch(self, texts):
            return [[Costly(len(t)), Costly(i)] for i, t in enumerate(texts)]

    class Chunk:
        def __init__(self, i):
            self.id, self.content, self.source_id, self.chunk_index = f"c{i}", f"text {i}", "s1", i
            self.metadata, self._embedding = {}, None

        @property
        def embedding(self):
            return self._embedding

        @embedding.setter
        def embedding(self, value):
            self._embedding = [float(x) for x in value]

    await stores.metadata.store("s1", KnowledgeSource("s1", "", "", "p", 200, None, state="ready"))
    for i in range(200):
        await stores.content.store(f"c{i}", Chunk(i))
    task = asyncio.ensure_future(ReindexPipeline(stores.registry, embedder=Embedder()).execute(
        KnowledgeReindexRequest("s1", re_embed=True)))
    while not task.done():
        log.append("other")
        await asyncio.sleep(0)
    assert task.result().success, task.result().error
    assert sorted(c.embedding[0] for c in await stores.content.all()) == sorted(
        float(len(f"text {i}")) for i in range(200))
    freed = [i for i, entry in enumerate(log) if entry == "freed"]
    assert len(freed) == 400
    assert "other" in log[freed[0]:freed[-1]]


async def test_reindex_cancellation_and_tenants(stores):
    await ready_source(stores, tenant="t1")
    await ready_source(stores, tenant="t2")

    class Cancelling(Batch):
        async def batch(self, texts):
            raise asyncio.CancelledError()

    with pytest.raises(asyncio.CancelledError):
        await ReindexPipeline(stores.registry, embedder=Cancelling()).execute(
            KnowledgeReindexRequest("s1", re_embed=True, tenant="t1"))
    assert (await stores.metadata.get("s1", tenant="t1")).state == "indexing"
    result = await ReindexPipeline(stores.registry, embedder=Batch()).execute(
        KnowledgeReindexRequest("s1", re_embed=True, tenant="t2"))
    assert result.success and (await stores.metadata.get("s1", tenant="t2")).state == "ready"
    assert (await stores.content.get("c1", tenant="t1")).embedding == []
    assert await stores.vector.all(tenant="t1") == [] and len(await stores.vector.all(tenant="t2")) == 2
