"""Delete by metadata filter and reindex of one source among 100,000 stored chunks.

Both sides run the same steps over the same in-memory stores (content and vector stores filled with
100,000 chunks of 50 sources, 2,000 chunks per source):
  quarlo: DeletePipeline.execute(KnowledgeDeleteRequest(filter=...)) and
          ReindexPipeline.execute(KnowledgeReindexRequest(source_id)), whose chunk selection scans
          the tenant's content store and evaluates the filter in C++
  peer:   the same steps written in plain Python over the same store objects: one `all()` scan, the
          filter evaluated with quarlo's `matches` per chunk (as a Python caller would), marking and
          writing back the chosen chunks and deleting their vectors; for the reindex, the scan for
          the source's chunks and the two source-record writes
Every round starts from freshly filled stores. Goal: quarlo at most 0.3x the plain-Python time.
"""
import asyncio
import time

from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk, KnowledgeSource
from quarlo.runtime.knowledge.filters import matches
from quarlo.runtime.knowledge.pipeline import (
    DeletePipeline,
    KnowledgeDeleteRequest,
    KnowledgeReindexRequest,
    ReindexPipeline,
)
from quarlo.runtime.knowledge.storage import StorageRegistry
from quarlo.runtime.knowledge.storage_impl import InMemoryContentStore, InMemoryMetadataStore, InMemoryVectorStore

CHUNKS, SOURCES, ROUNDS = 100_000, 50, 3
FILTER = {"and": [{"source": "s7"}, {"part": {"lt": 1000}}]}


async def fill():
    content, vector, metadata = InMemoryContentStore(), InMemoryVectorStore(), InMemoryMetadataStore()
    for s in range(SOURCES):
        await metadata.store(f"s{s}", KnowledgeSource(f"s{s}", "", "", "p", 0, None, state="ready"))
    for i in range(CHUNKS):
        s = i % SOURCES
        c = KnowledgeChunk(f"c{i}", f"chunk {i} text", f"s{s}", "T", i, 0.0, metadata={"source": f"s{s}", "part": i // SOURCES})
        await content.store(c.id, c)
        await vector.store(c.id, [1.0, float(i % 7)], c)
    registry = StorageRegistry()
    registry.register("content", content)
    registry.register("vector", vector)
    registry.register("metadata", metadata)
    return registry, content, vector, metadata


async def python_delete(content, vector, flt):
    deleted = []
    for value in await content.all():
        if isinstance(value, KnowledgeChunk) and value.id and matches(value.metadata or {}, flt):
            deleted.append(value.id)
    for cid in deleted:
        c = await content.get(cid)
        c.metadata["is_deleted"] = True
        await content.store(cid, {"id": c.id, "content": c.content, "source_id": c.source_id,
                                  "source_title": c.source_title, "chunk_index": c.chunk_index, "score": c.score,
                                  "metadata": c.metadata})
    for cid in deleted:
        await vector.delete(cid)
    return len(deleted)


async def python_reindex(content, metadata, source_id):
    source = await metadata.get(source_id)
    source.state = "indexing"
    await metadata.store(source_id, source)
    chunks = [v for v in await content.all() if getattr(v, "source_id", None) == source_id]
    source.state = "ready"
    await metadata.store(source_id, source)
    return len(chunks)


async def main():
    ours = {"delete": [], "reindex": []}
    theirs = {"delete": [], "reindex": []}
    for _ in range(ROUNDS):
        registry, content, vector, metadata = await fill()
        t0 = time.perf_counter()
        a = (await DeletePipeline(registry).execute(KnowledgeDeleteRequest(filter=FILTER))).data.deleted_count
        ours["delete"].append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        r = (await ReindexPipeline(registry).execute(KnowledgeReindexRequest("s9"))).data.chunks_reindexed
        ours["reindex"].append(time.perf_counter() - t0)
        registry, content, vector, metadata = await fill()
        t0 = time.perf_counter()
        b = await python_delete(content, vector, FILTER)
        theirs["delete"].append(time.perf_counter() - t0)
        t0 = time.perf_counter()
        q = await python_reindex(content, metadata, "s9")
        theirs["reindex"].append(time.perf_counter() - t0)
        assert a == b and r == q, (a, b, r, q)
    print(f"maintenance over {CHUNKS} chunks of {SOURCES} sources")
    for name in ("delete", "reindex"):
        o, t = min(ours[name]) * 1e3, min(theirs[name]) * 1e3
        print(f"  {name:8s} quarlo {o:8.1f} ms, plain Python {t:8.1f} ms, ratio {o / t:.2f} (goal <= 0.3)")


if __name__ == "__main__":
    asyncio.run(main())
