"""Knowledge ingest through KnowledgeRuntime against the same steps in plain Python, in one run.

Corpus: 2,000 real documents from /usr/share/doc: HTML pages, plain-text copyright files and the PDF manuals
Debian ships (decompressed once), ingested as 20 sources of 100 documents.

  quarlo: KnowledgeRuntime.ingest with "path" entries: its loaders (gumbo for HTML, poppler for PDF),
          fixed-size chunks (500 characters, overlap 50), the basic enrichment (tf-idf keywords, content type,
          capitalised entities), SHA-256 deduplication, the embedder below, the in-memory stores with their
          BM25 index, the source catalogue.
  peer:   the same steps in plain Python with Debian's readers: pypdf for PDF, html_text for HTML, a plain
          read for text, the same fixed-size windows, hashlib SHA-256 deduplication, the three enrichments in
          Python (re, collections.Counter, math.log), the same embedder, dicts and an inverted index.

Both sides call the same deterministic embedder (a BLAKE2 digest of the text as a 16-dimensional vector), once
per source, so its cost is the same on both sides. Checked: both sides keep every document, and for the plain
text files (which both read alike) they produce the very same chunk texts. Goal: at least 5x the peer's
throughput.

Second figure: `search` through the facade against calling the registered search pipeline's `execute`
directly with the same request, over a small corpus, alternating calls; goal: the facade adds at most 50 us.
"""
import asyncio
import collections
import gzip
import hashlib
import os
import shutil
import statistics
import sys
import tempfile
import time

import html_text
import pypdf

sys.path.insert(0, os.path.dirname(__file__))
from _peers import WORD, DigestEmbedder, enrich_texts  # noqa: E402

from quarlo.runtime.knowledge import (  # noqa: E402
    InMemoryBinaryStore,
    InMemoryContentStore,
    InMemoryMetadataStore,
    InMemoryVectorStore,
    KnowledgeIngestRequest,
    KnowledgeOperation,
    KnowledgeRuntime,
    StorageRegistry,
)

ROUNDS = 3
DOCUMENTS = 2000
PER_SOURCE = 100
CHUNK_SIZE, OVERLAP = 500, 50
PDFS = ["/usr/share/doc/bzip2/manual.pdf.gz", "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz",
        "/usr/share/doc/libtasn1-doc/libtasn1.pdf", "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
        "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz"]


def utf8(path):
    with open(path, "rb") as f:
        try:
            f.read().decode("utf-8")
        except UnicodeDecodeError:
            return False
    return True


def corpus(tmp):
    pdfs = []
    for path in PDFS:
        if not os.path.exists(path):
            continue
        if path.endswith(".gz"):
            out = os.path.join(tmp, os.path.basename(path)[:-3])
            with gzip.open(path) as src, open(out, "wb") as dst:
                shutil.copyfileobj(src, dst)
            pdfs.append(out)
        else:
            pdfs.append(path)
    html, text = [], []
    for root, _, files in sorted(os.walk("/usr/share/doc")):
        for name in sorted(files):
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            size = os.path.getsize(path)
            if not (2048 < size < 200_000 if name.endswith(".html") else 512 < size < 200_000) or not utf8(path):
                continue
            if name.endswith(".html"):
                html.append(path)
            elif name == "copyright":
                text.append(path)
    # The copyright files are read as text: give them a .txt name in the temporary folder.
    texts = []
    for i, path in enumerate(text[: (DOCUMENTS - len(pdfs)) // 2]):
        out = os.path.join(tmp, f"copyright-{i}.txt")
        shutil.copyfile(path, out)
        texts.append(out)
    html = html[: DOCUMENTS - len(pdfs) - len(texts)]
    files = pdfs + texts + html
    assert len(files) == DOCUMENTS, f"only {len(files)} documents found under /usr/share/doc"
    return files


def windows(text):
    step = CHUNK_SIZE - OVERLAP
    return [text[s:s + CHUNK_SIZE] for s in range(0, max(len(text), 1), step) if text[s:s + CHUNK_SIZE]]




def enrich(chunks):
    return [{"content": chunk, "keywords": keywords, "content_type": kind, "entities": entities}
            for chunk, (keywords, kind, entities) in zip(chunks, enrich_texts(chunks))]


def load(path):
    if path.endswith(".pdf"):
        return "\n".join(page.extract_text() or "" for page in pypdf.PdfReader(path).pages)
    if path.endswith(".html"):
        with open(path, encoding="utf-8", errors="replace") as f:
            return html_text.extract_text(f.read())
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


async def python_ingest(files):
    embedder = DigestEmbedder()
    content, vectors, index, catalogue = {}, {}, collections.defaultdict(dict), {}
    for start in range(0, len(files), PER_SOURCE):
        source_id = f"s{start // PER_SOURCE}"
        chunks = []
        for doc, path in enumerate(files[start:start + PER_SOURCE]):
            for i, piece in enumerate(windows(load(path))):
                chunks.append((f"{source_id}:{doc}:{i}", piece, path))
        seen, kept = set(), []
        for chunk in chunks:
            digest = hashlib.sha256(chunk[1].encode("utf-8", "surrogatepass")).hexdigest()
            if digest not in seen:
                seen.add(digest)
                kept.append(chunk)
        enriched = enrich([c[1] for c in kept])
        embedded = await embedder.batch([c[1] for c in kept])
        for (chunk_id, text, path), extra, vec in zip(kept, enriched, embedded):
            content[chunk_id] = dict(extra, id=chunk_id, source_id=source_id, path=path)
            vectors[chunk_id] = vec
            for term, count in collections.Counter(WORD.findall(text.lower())).items():
                index[term][chunk_id] = count
        catalogue[source_id] = {"chunk_count": len(kept), "document_count": len(files[start:start + PER_SOURCE])}
    return content, catalogue


def stores():
    registry = StorageRegistry()
    content = InMemoryContentStore()
    for name, store in [("metadata", InMemoryMetadataStore()), ("content", content),
                        ("vector", InMemoryVectorStore()), ("binary", InMemoryBinaryStore())]:
        registry.register(name, store)
    return registry, content


async def quarlo_ingest(files):
    registry, content = stores()
    rt = KnowledgeRuntime(storage_registry=registry, embedder=DigestEmbedder())
    for start in range(0, len(files), PER_SOURCE):
        await rt.ingest(KnowledgeIngestRequest(
            documents=[{"path": p, "id": str(i)} for i, p in enumerate(files[start:start + PER_SOURCE])],
            source_id=f"s{start // PER_SOURCE}", chunk_size=CHUNK_SIZE, chunk_overlap=OVERLAP))
    return rt, content


def check(files, peer, rt, content_store):
    peer_content, catalogue = peer
    stats = asyncio.run(rt.stats())
    assert stats.total_documents == DOCUMENTS == sum(c["document_count"] for c in catalogue.values())
    assert stats.total_sources == len(catalogue)
    ours = asyncio.run(content_store.all())
    text_files = {p for p in files if p.endswith(".txt")}
    mine = sorted(c.content for c in ours if files[int(c.metadata["doc_id"]) + PER_SOURCE * int(c.source_id[1:])]
                  in text_files)
    theirs = sorted(c["content"] for c in peer_content.values() if c["path"] in text_files)
    assert mine == theirs, "the plain-text documents were chunked differently"
    return len(ours), len(peer_content)


def time_ingest(files):
    runs = {"quarlo": [], "python": []}
    last = {}
    for _ in range(ROUNDS):
        for name, fn in [("quarlo", quarlo_ingest), ("python", python_ingest)]:
            t0 = time.perf_counter()
            last[name] = asyncio.run(fn(files))
            runs[name].append(time.perf_counter() - t0)
    ours, theirs = check(files, last["python"], *last["quarlo"])
    return min(runs["quarlo"]), min(runs["python"]), ours, theirs


async def search_overhead(files):
    registry, _ = stores()
    rt = KnowledgeRuntime(storage_registry=registry, embedder=DigestEmbedder())
    await rt.ingest(KnowledgeIngestRequest(documents=[{"path": p} for p in files[:20]], source_id="small"))
    pipeline = rt._pipeline_registry.get(KnowledgeOperation.SEARCH)
    from quarlo.runtime.knowledge.pipeline.search import KnowledgeSearchRequest

    query = "copyright license permission"
    assert [c.id for c in await rt.search(query)] == [
        c.id for c in (await pipeline.execute(KnowledgeSearchRequest(query))).data.chunks]
    facade, direct = [], []
    for _ in range(2000):
        t0 = time.perf_counter()
        await rt.search(query)
        t1 = time.perf_counter()
        await pipeline.execute(KnowledgeSearchRequest(query))
        t2 = time.perf_counter()
        facade.append(t1 - t0)
        direct.append(t2 - t1)
    return statistics.median(facade), statistics.median(direct)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        files = corpus(tmp)
        q, p, ours, theirs = time_ingest(files)
        kinds = collections.Counter(os.path.splitext(f)[1] for f in files)
        print(f"knowledge ingest of {DOCUMENTS} documents ({dict(kinds)}), best of {ROUNDS} alternating rounds")
        print(f"  quarlo KnowledgeRuntime.ingest: {q:.2f} s ({DOCUMENTS / q:,.0f} docs/s, {ours} chunks)")
        print(f"  plain Python (pypdf, html_text, hashlib): {p:.2f} s ({DOCUMENTS / p:,.0f} docs/s, {theirs} chunks)")
        ratio = p / q
        print(f"  throughput ratio {ratio:.1f}x (goal >= 5x): {'met' if ratio >= 5 else 'NOT met'}")
        try:
            facade, direct = asyncio.run(search_overhead(files))
        except ModuleNotFoundError as e:
            print(f"search overhead: skipped ({e})")
            return 0
        added = (facade - direct) * 1e6
        print(f"search: facade {facade * 1e6:.0f} us, pipeline directly {direct * 1e6:.0f} us per call (medians of "
              f"2,000); the facade adds {added:.1f} us (goal <= 50 us): {'met' if added <= 50 else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
