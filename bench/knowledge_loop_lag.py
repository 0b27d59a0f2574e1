"""Event-loop responsiveness of the knowledge runtime: how long the loop thread is held while
knowledge calls run, on the in-memory stores.

Setup: a KnowledgeRuntime over the four in-memory stores (metadata, content with its BM25 index,
vector, binary) and a deterministic embedder: a hashed bag of words (64 dimensions) computed in
Python. Like an embedder waiting on a model server, it gives the loop a pass every EMBED_SLICE
texts, so its own work holds the loop well under a millisecond at a time; what remains is the
library's (and Python's collector's).

Operations, each run as its own task while the ticker runs:
  ingest 1 MB     one document of about 1 MB of plain text (paragraphs of the text files under
                  /usr/share/doc), default fixed-size chunks (500 characters, overlap 50); then the
                  same text with recursive chunks, and with semantic chunks (one embedding per sentence)
  first by path   one small file by path: the first load imports the loader modules (once a process)
  ingest folder   one request of FILES real files by path: HTML pages, copyright texts and PDF
                  manuals from /usr/share/doc (the loaders read and extract them on worker threads)
  bulk ingest     the corpus for the searches: SOURCES requests of PER_SOURCE paragraph documents,
                  CHUNKS chunks in all (the worst figures over all of them, their summed wall time)
  search          keyword, semantic and hybrid searches (the runtime's `search`) over the CHUNKS chunks
  update          one chunk's new text (version check, content store, re-embedding)
  delete source   the delete pipeline for one source of PER_SOURCE chunks in the full tenant
  reindex         one source reindexed, with and without re-embedding
  delete_source   the runtime's delete_source for another source

Figures per operation, in ms:
  ticker    a task that sleeps 1 ms in a loop and records how late each wake-up is: the longest
            lateness is the longest time the loop was kept from it. On a busy machine this includes
            time the OS gave the thread to others (see the idle floor).
  step      the longest single callback the loop ran (a task step or a completion), in thread CPU
            time, so load from other processes does not count; every step counts, those in which
            Python's cyclic collector ran included: a user's application waits for those too (goal:
            <= 2 ms; the verdict is on this column)
  no gc2    for diagnosis only: the same, over the steps in which the collector made no full pass
            (generation 2: it walks every tracked object, the stored chunks included)
  no gc1    for diagnosis only: the same, over the steps in which the collector made no pass of
            generation 1 or 2 (passes over the young objects only, which the records an ingest makes
            feed): what the library's own code holds the loop for
  wall      the operation's own time
The peer is the 2 ms bound; idle shows the ticker's floor on this machine. Every result is checked:
the chunk counts, that each search finds chunks, that the deleted sources' chunks are gone from the
keyword index and that the reindexed sources keep theirs.
"""
import asyncio
import asyncio.events
import gc
import gzip
import os
import re
import shutil
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from _peers import Ticker, doc_paragraphs  # noqa: E402

from quarlo.runtime.knowledge import (  # noqa: E402
    InMemoryBinaryStore,
    InMemoryContentStore,
    InMemoryMetadataStore,
    InMemoryVectorStore,
    KnowledgeIngestRequest,
    KnowledgeRuntime,
    StorageRegistry,
)
from quarlo.runtime.knowledge.pipeline.delete import KnowledgeDeleteRequest  # noqa: E402
from quarlo.runtime.knowledge.pipeline.reindex import KnowledgeReindexRequest  # noqa: E402
from quarlo.runtime.knowledge.pipeline.update import KnowledgeUpdateRequest  # noqa: E402

CHUNKS = int(os.environ.get("BENCH_CHUNKS", "100000"))
PER_SOURCE = 1000
SOURCES = CHUNKS // PER_SOURCE
FILES = int(os.environ.get("BENCH_FILES", "400"))
DIM = 64
EMBED_SLICE = 64
GOAL_MS = 2.0
WORD = re.compile(r"\w+")
PDFS = ["/usr/share/doc/bzip2/manual.pdf.gz", "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz",
        "/usr/share/doc/libtasn1-doc/libtasn1.pdf", "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
        "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz"]
QUERIES = ["copyright license permission", "free software foundation", "warranty merchantability fitness",
           "source code distribution", "public domain author"]


def vector(text):
    out = [0.0] * DIM
    for w in WORD.findall(text.lower()):
        out[zlib.crc32(w.encode()) % DIM] += 1.0
    return out


class HashEmbedder:
    async def embed(self, text):
        return vector(text)

    async def batch(self, texts):
        out = []
        for i, t in enumerate(texts):
            if i % EMBED_SLICE == 0:
                await asyncio.sleep(0)
            out.append(vector(t))
        return out


class Steps:
    """Times every callback the event loop runs (thread CPU time) and keeps the longest, the longest
    during which Python's cyclic collector made no full (generation 2) pass, and the longest during
    which it made no pass of generation 1 or 2 (the passes over the young objects are counted)."""

    def __init__(self):
        self.worst = [0.0, 0.0, 0.0]
        self.passes = [0, 0]  # collections of generation 2, of generation 1 or 2
        run = asyncio.events.Handle._run
        steps = self

        def on_gc(phase, info):
            if phase == "start" and info["generation"] >= 1:
                steps.passes[1] += 1
                if info["generation"] == 2:
                    steps.passes[0] += 1

        def timed_run(handle):
            t0, before = time.thread_time(), list(steps.passes)
            run(handle)
            took = time.thread_time() - t0
            w = steps.worst
            w[0] = max(w[0], took)
            if steps.passes[0] == before[0]:
                w[1] = max(w[1], took)
            if steps.passes[1] == before[1]:
                w[2] = max(w[2], took)

        gc.callbacks.append(on_gc)
        asyncio.events.Handle._run = timed_run

    def take(self):
        """The three longest steps in ms (any; without a full collection; without a collection of
        generation 1 or 2); then starts anew."""
        out = tuple(x * 1000 for x in self.worst)
        self.worst = [0.0, 0.0, 0.0]
        return out


def utf8(path):
    with open(path, "rb") as f:
        try:
            f.read().decode("utf-8")
        except UnicodeDecodeError:
            return False
    return True


def folder(tmp, count):
    """`count` real files in a folder of their own: the PDF manuals (decompressed), HTML pages and
    copyright texts (as .txt) from /usr/share/doc, in a fixed order."""
    out = os.path.join(tmp, "folder")
    os.mkdir(out)
    files = []
    for path in PDFS:
        if os.path.exists(path):
            target = os.path.join(out, os.path.basename(path).removesuffix(".gz"))
            if path.endswith(".gz"):
                with gzip.open(path) as src, open(target, "wb") as dst:
                    shutil.copyfileobj(src, dst)
            else:
                shutil.copyfile(path, target)
            files.append(target)
    html, text = [], []
    for root, _, names in sorted(os.walk("/usr/share/doc")):
        for name in sorted(names):
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            size = os.path.getsize(path)
            if not 1024 < size < 200_000 or not utf8(path):
                continue
            if name.endswith(".html"):
                html.append(path)
            elif name == "copyright":
                text.append(path)
    half = (count - len(files)) // 2
    for i, path in enumerate(text[:half]):
        target = os.path.join(out, f"copyright-{i}.txt")
        shutil.copyfile(path, target)
        files.append(target)
    for i, path in enumerate(html[:count - len(files)]):
        target = os.path.join(out, f"page-{i}.html")
        shutil.copyfile(path, target)
        files.append(target)
    assert len(files) == count, f"only {len(files)} files found under /usr/share/doc"
    return files


def stores():
    registry = StorageRegistry()
    content = InMemoryContentStore()
    for name, store in [("metadata", InMemoryMetadataStore()), ("content", content),
                        ("vector", InMemoryVectorStore()), ("binary", InMemoryBinaryStore())]:
        registry.register(name, store)
    return registry, content


async def measured(ticker, steps, make):
    """Runs the awaitable `make()` returns as its own task, ticker running: (result, ticker lag ms,
    (longest step ms, longest step without a full collection ms), wall ms)."""
    await asyncio.sleep(0.01)
    ticker.start()
    await asyncio.sleep(0.005)
    steps.take()
    t0 = time.perf_counter()
    result = await asyncio.ensure_future(make())
    wall = (time.perf_counter() - t0) * 1000
    step = steps.take()
    await asyncio.sleep(0.003)  # the ticker's wake-up after the last step is counted too
    lag = await ticker.stop()
    return result, lag, step, wall


def worse(a, b, add_wall=False):
    """The figures of two runs folded: the longer lag and steps, the longer (or summed) wall."""
    if a is None:
        return b
    return (b[0], max(a[1], b[1]), tuple(max(x, y) for x, y in zip(a[2], b[2])),
            a[3] + b[3] if add_wall else max(a[3], b[3]))


async def run(tmp):
    paragraphs = doc_paragraphs(CHUNKS + 50_000)
    big, size = [], 0
    for p in paragraphs:
        big.append(p)
        size += len(p) + 2
        if size >= 1 << 20:
            break
    big_text = "\n\n".join(big)
    files = folder(tmp, FILES)
    registry, content = stores()
    rt = KnowledgeRuntime(storage_registry=registry, embedder=HashEmbedder())
    ticker, steps = Ticker(), Steps()
    rows = []

    def report(name, figures, note=""):
        _, lag, (step, plain, young), wall = figures
        rows.append((name, lag, step, plain, young))
        print(f"  {name:<44} {lag:7.2f} {step:7.2f} {plain:7.2f} {young:7.2f} {wall:9.1f}  {note}", flush=True)

    ticker.start()
    await asyncio.sleep(0.5)
    idle = await ticker.stop()
    print(f"idle ticker lag (floor): {idle:.2f} ms; figures in ms")
    print(f"  {'operation':<44} {'ticker':>7} {'step':>7} {'no gc2':>7} {'no gc1':>7} {'wall':>9}")

    got = await measured(ticker, steps, lambda: rt.ingest(KnowledgeIngestRequest(
        documents=[{"content": big_text, "id": "big"}], source_id="big", tenant="one")))
    assert got[0].status == "success" and got[0].chunks_created > 2000, got[0]
    report(f"ingest 1 MB text ({len(big_text):,} chars)", got, f"{got[0].chunks_created} chunks")

    for strategy in ["recursive", "semantic"]:
        got = await measured(ticker, steps, lambda: rt.ingest(KnowledgeIngestRequest(
            documents=[{"content": big_text, "id": "big"}], source_id=strategy, chunk_strategy=strategy,
            tenant="one")))
        assert got[0].status == "success" and got[0].chunks_created > 2000, got[0]
        report(f"ingest 1 MB text, {strategy} chunks", got, f"{got[0].chunks_created} chunks")

    got = await measured(ticker, steps, lambda: rt.ingest(KnowledgeIngestRequest(
        documents=[{"path": files[-1]}], source_id="first", tenant="files")))
    assert got[0].status == "success", got[0]
    report("first ingest by path (imports the loaders)", got)

    got = await measured(ticker, steps, lambda: rt.ingest(KnowledgeIngestRequest(
        documents=[{"path": p} for p in files], source_id="folder", tenant="files")))
    assert got[0].status == "success" and got[0].chunks_created > len(files), got[0]
    report(f"ingest folder of {len(files)} files", got, f"{got[0].chunks_created} chunks")

    # One chunk per paragraph document: each is cut to fit one chunk and made distinct.
    worst, made = None, 0
    for s in range(SOURCES):
        docs = [{"content": f"{p[:440]} [{s}:{i}]", "id": f"d{i}"}
                for i, p in enumerate(paragraphs[s * PER_SOURCE:(s + 1) * PER_SOURCE])]
        got = await measured(ticker, steps, lambda: rt.ingest(KnowledgeIngestRequest(documents=docs,
                                                                                      source_id=f"p{s}")))
        made += got[0].chunks_created
        worst = worse(worst, got, add_wall=True)
    assert made == SOURCES * PER_SOURCE, made
    report(f"bulk ingest, {SOURCES} requests (worst; wall: sum)", worst, f"{made:,} chunks")
    index = content.bm25_index

    for strategy in ["keyword", "semantic", "hybrid"]:
        worst = None
        for q in QUERIES:
            got = await measured(ticker, steps, lambda: rt.search(q, strategy=strategy, max_results=10))
            assert got[0], (strategy, q)
            worst = worse(worst, got)
        report(f"search {strategy}, {made:,} chunks (worst of {len(QUERIES)})", worst)

    chunk_id = "p3:d5:5"
    got = await measured(ticker, steps, lambda: rt.update(KnowledgeUpdateRequest(
        chunk_id, "The new text of this chunk: copyright notice updated.", {"edited": True}, 1)))
    assert got[0].version == 2, got[0]
    report("update one chunk", got)

    before = index.n_docs
    got = await measured(ticker, steps, lambda: rt.delete(KnowledgeDeleteRequest(source_id="p7")))
    assert got[0].deleted_count == PER_SOURCE and index.n_docs == before - PER_SOURCE, (got[0], index.n_docs)
    report(f"delete a source ({PER_SOURCE} chunks)", got)

    got = await measured(ticker, steps, lambda: rt.reindex(KnowledgeReindexRequest("p8")))
    assert got[0].chunks_reindexed == PER_SOURCE, got[0]
    report("reindex a source", got, f"{got[0].chunks_reindexed} chunks")
    got = await measured(ticker, steps, lambda: rt.reindex(KnowledgeReindexRequest("p9", re_embed=True)))
    assert got[0].chunks_reindexed == PER_SOURCE, got[0]
    report("reindex a source, re-embedding", got, f"{got[0].chunks_reindexed} chunks")

    before = index.n_docs
    got = await measured(ticker, steps, lambda: rt.delete_source("p10"))
    assert got[0] is True and index.n_docs == before - PER_SOURCE, (got[0], index.n_docs)
    report("delete_source", got)

    lag, step, plain, young = (max(r[i] for r in rows) for i in (1, 2, 3, 4))
    worst = max(rows, key=lambda r: r[2])
    print(f"longest ticker lag {lag:.2f} ms / goal {GOAL_MS:.0f} ms = {lag / GOAL_MS:.2f}")
    print(f"longest step, every step counted {step:.2f} ms / goal {GOAL_MS:.0f} ms = {step / GOAL_MS:.2f} "
          f"(in: {worst[0]}): {'met' if step <= GOAL_MS else 'NOT met'}")
    print(f"  for diagnosis, the longest step among those that held no full collection {plain:.2f} ms = "
          f"{plain / GOAL_MS:.2f}, among those that held no collection of generation 1 or 2 {young:.2f} ms = "
          f"{young / GOAL_MS:.2f} (the difference is the collector's work)")
    print("results checked: the chunk counts, every search finds chunks, the deleted sources' chunks gone from the "
          "keyword index, the reindexed sources' kept")


def main():
    print(f"load average: {os.getloadavg()[0]:.1f} over 1 min")
    with tempfile.TemporaryDirectory() as tmp:
        asyncio.run(run(tmp))
    return 0


if __name__ == "__main__":
    sys.exit(main())
