"""Knowledge ingest of 1,000 real text documents, stage by stage, against the same stages in plain Python.

Corpus: 1,000 plain-text documents from /usr/share/doc (copyright files and .txt documents of 512 bytes to
200 kB, valid UTF-8), ingested as 10 sources of 100 documents, recursive chunks of 1,000 characters with an
overlap of 100.

  quarlo: the load of each source's 100 path entries as KnowledgeRuntime.ingest does it
          (KnowledgeRuntime._resolve_documents over the default loader registry, with TextLoader also
          registered for names without an extension such as copyright: one worker job reads a request's
          files); then IngestPipeline's own stages called one after another per source:
          _chunk (the recursive splitter and the overlap), _enrich (BasicEnrichmentProvider: tf-idf
          keywords, content type, capitalised entities), _embed, _persist (the in-memory content store with
          its BM25 index, the vector store, the raw document in the binary store). Overall: the loads plus
          IngestPipeline.execute per source (which runs the same stages, the long ones sliced or on workers).
  peer:   the same stages in plain Python: open().read(); the recursive splitter written from its
          documented rules with the re module (bench/knowledge_chunking.py's) and the same overlap, chunk
          records in slotted classes; the enrichment with re, collections.Counter and math.log; the same
          embedder; dicts, an inverted index of term counts, and the joined raw text.

The embedder is the same object on both sides (a BLAKE2 digest of each text as a 16-dimensional vector), so its
stage costs alike. Checked every round: both sides make the very same chunks (ids, texts, chunk indexes, doc
ids), in the same order; the peer's enrichment gives the same content types. Rounds alternate (BENCH_ROUNDS, 5
by default), the side that goes first changing every round; figures are medians of the rounds, in MB/s of the
documents' UTF-8 text. Goal: overall at least 3x the peer.
"""
import asyncio
import collections
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from _peers import WORD, DigestEmbedder, enrich_texts  # noqa: E402
from knowledge_chunking import recursive_split  # noqa: E402

from quarlo.runtime.knowledge.contracts import KnowledgeSource  # noqa: E402
from quarlo.runtime.knowledge.enrichment import BasicEnrichmentProvider  # noqa: E402
from quarlo.runtime.knowledge.loaders import TextLoader  # noqa: E402
from quarlo.runtime.knowledge.loaders.registry import default_loader_registry  # noqa: E402
from quarlo.runtime.knowledge.pipeline.ingest import IngestPipeline, KnowledgeIngestRequest  # noqa: E402
from quarlo.runtime.knowledge.runtime import KnowledgeRuntime  # noqa: E402
from quarlo.runtime.knowledge.storage import StorageRegistry  # noqa: E402
from quarlo.runtime.knowledge.storage_impl import (  # noqa: E402
    InMemoryBinaryStore,
    InMemoryContentStore,
    InMemoryMetadataStore,
    InMemoryVectorStore,
)

DOCUMENTS = 1000
PER_SOURCE = 100
SIZE, OVERLAP = 1000, 100
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
STAGES = ("load", "chunk", "enrich", "embed", "write")


def corpus():
    files = []
    for root, dirs, names in os.walk("/usr/share/doc"):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            if not (name == "copyright" or name.endswith(".txt")) or os.path.islink(path) or not os.path.isfile(path):
                continue
            if not 512 < os.path.getsize(path) < 200_000:
                continue
            with open(path, "rb") as f:
                data = f.read()
            try:
                data.decode("utf-8")
            except UnicodeDecodeError:
                continue
            if b"\r" in data:  # the loader makes line ends line feeds; keep both sides reading alike
                continue
            files.append(path)
            if len(files) == DOCUMENTS:
                return files
    raise SystemExit(f"only {len(files)} text documents under /usr/share/doc")


# ---- the peer: the same stages in plain Python ----



class Chunk:
    __slots__ = ("id", "content", "source_id", "source_title", "chunk_index", "metadata", "embedding",
                 "keywords", "content_type", "entities")

    def __init__(self, id, content, source_id, source_title, chunk_index, metadata):
        self.id, self.content, self.source_id, self.source_title = id, content, source_id, source_title
        self.chunk_index, self.metadata, self.embedding = chunk_index, metadata, None


def apply_overlap(segments, overlap):
    if overlap <= 0 or len(segments) < 2:
        return segments
    out = [segments[0]]
    for prev, seg in zip(segments, segments[1:]):
        tail = prev[-overlap:]
        out.append(f"{tail} {seg}" if tail else seg)
    return out


def py_chunk(source_id, documents):
    chunks, index = [], 0
    for doc in documents:
        for piece in apply_overlap(recursive_split(doc["content"], SIZE), OVERLAP):
            meta = dict(doc["metadata"])
            meta["doc_id"] = doc["id"]
            chunks.append(Chunk(f"{source_id}:{doc['id']}:{index}", piece, source_id, source_id, index, meta))
            index += 1
    return chunks


def py_enrich(chunks):
    for chunk, (keywords, kind, entities) in zip(chunks, enrich_texts([c.content for c in chunks])):
        chunk.keywords, chunk.content_type, chunk.entities = keywords, kind, entities
    return chunks


class PyStores:
    def __init__(self):
        self.content, self.vectors, self.raw = {}, {}, {}
        self.index = collections.defaultdict(dict)

    def write(self, chunks):
        for c in chunks:
            self.content[c.id] = c
            self.vectors[c.id] = c.embedding
            for term, count in collections.Counter(WORD.findall(c.content.lower())).items():
                self.index[term][c.id] = count
        if chunks:
            self.raw[chunks[0].source_id] = "".join(c.content for c in chunks).encode("utf-8", "surrogatepass")


async def python_round(files, embedder):
    times = dict.fromkeys(STAGES, 0.0)
    stores, made = PyStores(), []
    for start in range(0, len(files), PER_SOURCE):
        source_id = f"s{start // PER_SOURCE}"
        t0 = time.perf_counter()
        documents = []
        for i, path in enumerate(files[start:start + PER_SOURCE]):
            with open(path, encoding="utf-8") as f:
                documents.append({"id": str(i), "content": f.read(), "metadata": {"path": path}})
        t1 = time.perf_counter()
        chunks = py_chunk(source_id, documents)
        t2 = time.perf_counter()
        py_enrich(chunks)
        t3 = time.perf_counter()
        for c, v in zip(chunks, await embedder.batch([c.content for c in chunks])):
            c.embedding = v
        t4 = time.perf_counter()
        stores.write(chunks)
        t5 = time.perf_counter()
        for stage, seconds in zip(STAGES, (t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4)):
            times[stage] += seconds
        made.extend((c.id, c.content, c.chunk_index, c.metadata["doc_id"], c.content_type) for c in chunks)
    return times, made


# ---- quarlo ----


def new_pipeline(embedder):
    storage = StorageRegistry()
    content = InMemoryContentStore()
    for name, store in (("metadata", InMemoryMetadataStore()), ("content", content),
                        ("vector", InMemoryVectorStore()), ("binary", InMemoryBinaryStore())):
        storage.register(name, store)
    return IngestPipeline(storage=storage, enrichment=BasicEnrichmentProvider(), embedder=embedder), content


def request(source_id, documents):
    return KnowledgeIngestRequest(documents=documents, source_id=source_id, source_title=source_id,
                                  chunk_strategy="recursive", chunk_size=SIZE, chunk_overlap=OVERLAP)


def new_loader():
    """A runtime whose loader registry also reads files without an extension as text."""
    registry = default_loader_registry()
    registry.register_extension("", TextLoader())
    return KnowledgeRuntime(loader_registry=registry)


async def load_all(runtime, paths):
    """The request's path entries resolved as KnowledgeRuntime.ingest resolves them."""
    return await runtime._resolve_documents([{"path": p, "id": str(i), "metadata": {"path": p}}
                                             for i, p in enumerate(paths)])


async def quarlo_round(files, embedder):
    """The stages one after another through the pipeline's own steps."""
    times = dict.fromkeys(STAGES, 0.0)
    pipeline, content = new_pipeline(embedder)
    loader, made = new_loader(), []
    for start in range(0, len(files), PER_SOURCE):
        source_id = f"s{start // PER_SOURCE}"
        t0 = time.perf_counter()
        documents = await load_all(loader, files[start:start + PER_SOURCE])
        t1 = time.perf_counter()
        req = request(source_id, documents)
        source = KnowledgeSource(source_id, source_id, "", "ingest", 0, None)
        chunks = pipeline._chunk(req, source)
        t2 = time.perf_counter()
        enriched = pipeline._enrich(chunks)
        t3 = time.perf_counter()
        embedded = await pipeline._embed(enriched)
        t4 = time.perf_counter()
        await pipeline._persist(content, embedded, None)
        t5 = time.perf_counter()
        for stage, seconds in zip(STAGES, (t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4)):
            times[stage] += seconds
        made.extend((c.id, c.content, c.chunk_index, c.metadata["doc_id"], c.content_type) for c in embedded)
    return times, made


async def quarlo_execute(files, embedder):
    """The loads, then IngestPipeline.execute per source: the whole ingest as an application runs it."""
    pipeline, content = new_pipeline(embedder)
    loader = new_loader()
    t0 = time.perf_counter()
    for start in range(0, len(files), PER_SOURCE):
        documents = await load_all(loader, files[start:start + PER_SOURCE])
        result = await pipeline.execute(request(f"s{start // PER_SOURCE}", documents))
        assert result.success and result.data.status == "success", result.error
    seconds = time.perf_counter() - t0
    return seconds, len(await content.all())


def main():
    files = corpus()
    megabytes = 0
    for path in files:
        with open(path, "rb") as f:
            megabytes += len(f.read())
    megabytes /= 1e6
    embedder = DigestEmbedder()
    loop = asyncio.new_event_loop()
    ours = {s: [] for s in STAGES + ("total", "execute")}
    theirs = {s: [] for s in STAGES + ("total",)}
    loop.run_until_complete(quarlo_round(files, embedder))  # both sides start warm
    loop.run_until_complete(python_round(files, embedder))
    for r in range(ROUNDS):
        order = ("quarlo", "python") if r % 2 == 0 else ("python", "quarlo")
        for side in order:
            if side == "quarlo":
                times, mine = loop.run_until_complete(quarlo_round(files, embedder))
                execute_seconds, stored = loop.run_until_complete(quarlo_execute(files, embedder))
                ours["execute"].append(execute_seconds)
                for s in STAGES:
                    ours[s].append(times[s])
                ours["total"].append(sum(times.values()))
            else:
                times, peer = loop.run_until_complete(python_round(files, embedder))
                for s in STAGES:
                    theirs[s].append(times[s])
                theirs["total"].append(sum(times.values()))
        assert [m[:4] for m in mine] == [p[:4] for p in peer], "the two sides chunked differently"
        assert [m[4] for m in mine] == [p[4] for p in peer], "the two sides typed the chunks differently"
        distinct = len({(m[0].split(":")[0], m[1]) for m in mine})  # deduplication is per source
        assert stored == distinct, f"execute stored {stored} chunks, {distinct} distinct ones were made"
    print(f"knowledge ingest of {DOCUMENTS:,} text documents ({megabytes:.1f} MB, {len(mine):,} chunks of "
          f"{SIZE} characters, overlap {OVERLAP}), {ROUNDS} alternating rounds, medians (load "
          f"{os.getloadavg()[0]:.1f})")
    print(f"  {'stage':<10}{'quarlo MB/s':>14}{'plain Python MB/s':>20}{'ratio':>9}")
    for s in STAGES + ("total",):
        q, p = statistics.median(ours[s]), statistics.median(theirs[s])
        print(f"  {s:<10}{megabytes / q:>14.1f}{megabytes / p:>20.1f}{p / q:>8.1f}x")
    e = statistics.median(ours["execute"])
    p = statistics.median(theirs["total"])
    print(f"  {'execute':<10}{megabytes / e:>14.1f}{'':>20}{p / e:>8.1f}x   (the loads plus IngestPipeline.execute, "
          f"with deduplication and the source record)")
    print("  outputs matched every round: the same chunks (ids, texts, indexes, doc ids) and content types")
    print(f"overall: {p / e:.1f}x the plain-Python pipeline (goal: >= 3x)")
    loop.close()


if __name__ == "__main__":
    main()
