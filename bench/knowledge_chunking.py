"""Chunking kernels of knowledge ingest against the same splitters written in plain Python.

Corpus: the Linux kernel documentation's .rst and Markdown files from Debian's linux-doc, repeated
to 100 MB of text (BENCH_MB picks another size); every file is one document, chunk size 1000.
  quarlo: IngestPipeline._recursive_split and ._markdown_header_split (C++ over code points)
  peer:   the recursive splitter and the Markdown header splitter written from their documented rules
          in plain Python with the re module (the usual way such a splitter is written)
  overlap: IngestPipeline._apply_overlap (an overlap of 50) over the recursive chunks of every document,
          against the list comprehension that states its rule
Rounds alternate (BENCH_ROUNDS, 5 by default), the side that goes first changing every round, and both
must give identical chunk boundaries in every round. Figures: best and median; the speed-up is of medians.
Goal: quarlo at least 3x faster for each splitter.
"""
import glob
import gzip
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
from _peers import alternate  # noqa: E402

from quarlo.runtime.knowledge.enrichment import BasicEnrichmentProvider  # noqa: E402
from quarlo.runtime.knowledge.pipeline.ingest import IngestPipeline  # noqa: E402
from quarlo.runtime.knowledge.storage import StorageRegistry  # noqa: E402

TARGET_BYTES = int(float(os.environ.get("BENCH_MB", "100")) * 1024 * 1024)
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
SIZE = 1000

PARA = re.compile(r"\n\s*\n")
SENT = re.compile(r"(?<=[.!?])\s+")
HEADER = re.compile(r"^(#{1,6})\s+(.+)$", re.MULTILINE)


def recursive_split(text, max_size):
    if len(text) <= max_size:
        return [text]
    result = []
    for para in PARA.split(text):
        para = para.strip()
        if not para:
            continue
        if len(para) <= max_size:
            result.append(para)
            continue
        current = ""
        for sent in SENT.split(para):
            if len(current) + len(sent) + 1 <= max_size:
                current = (current + " " + sent).strip() if current else sent
                continue
            if current:
                result.append(current)
            if len(sent) > max_size:
                word_chunk = ""
                for word in sent.split():
                    if len(word_chunk) + len(word) + 1 <= max_size:
                        word_chunk = (word_chunk + " " + word).strip() if word_chunk else word
                    else:
                        if word_chunk:
                            result.append(word_chunk)
                        word_chunk = word
                current = word_chunk
            else:
                current = sent
        if current:
            result.append(current)
    return result


def markdown_header_split(text, max_size):
    headers = list(HEADER.finditer(text))
    if not headers:
        return [text] if len(text) <= max_size else recursive_split(text, max_size)
    result = []
    if headers[0].start() > 0:
        preamble = text[: headers[0].start()].strip()
        if preamble:
            result.extend([preamble] if len(preamble) <= max_size else recursive_split(preamble, max_size))
    for i, h in enumerate(headers):
        end = headers[i + 1].start() if i + 1 < len(headers) else len(text)
        section = text[h.start():end].strip()
        if len(section) <= max_size:
            result.append(section)
            continue
        header_line = h.group(0)
        body = section[len(header_line):].strip()
        if not body:
            result.append(section)
            continue
        result.extend(f"{header_line}\n\n{piece}" for piece in recursive_split(body, max_size))
    return result


OVERLAP = 50


def apply_overlap(segments, overlap):
    if overlap <= 0 or len(segments) < 2:
        return segments
    return [segments[0]] + [(p[-overlap:] + " " + s) if p else s for p, s in zip(segments, segments[1:])]


def corpus():
    files = sorted(glob.glob("/usr/share/doc/linux-doc-*/Documentation/**/*.rst.gz", recursive=True))
    files += sorted(glob.glob("/usr/share/doc/linux-doc-*/Documentation/**/*.md*", recursive=True))
    docs = []
    for path in files:
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rb") as f:
            docs.append(f.read().decode("utf-8", "replace"))
    if not docs:
        raise SystemExit("the linux-doc package is not installed (scripts/setup installs it)")
    out, total, i = [], 0, 0
    while total < TARGET_BYTES:
        doc = docs[i % len(docs)]
        out.append(doc)
        total += len(doc.encode())
        i += 1
    return out


def main():
    docs = corpus()
    mb = sum(len(d.encode()) for d in docs) / 1e6
    pipe = IngestPipeline(StorageRegistry(), BasicEnrichmentProvider())
    segments = [recursive_split(d, SIZE) for d in docs]
    cases = [("recursive", pipe._recursive_split, recursive_split, docs, SIZE, " (goal >= 3)"),
             ("markdown_header", pipe._markdown_header_split, markdown_header_split, docs, SIZE, " (goal >= 3)"),
             ("overlap", pipe._apply_overlap, apply_overlap, segments, OVERLAP, "")]
    print(f"chunking {len(docs)} documents, {mb:.0f} MB, chunk size {SIZE}, {ROUNDS} rounds")
    for name, ours_fn, peer_fn, inputs, arg, goal in cases:
        seen = {}

        def check(results):
            assert results["quarlo"] == results["peer"], f"{name}: chunk boundaries differ"
            seen["chunks"] = sum(map(len, results["quarlo"]))

        times = alternate({"quarlo": lambda: [ours_fn(x, arg) for x in inputs],
                           "peer": lambda: [peer_fn(x, arg) for x in inputs]}, ROUNDS, check)
        (qb, qm), (pb, pm) = times["quarlo"], times["peer"]
        print(f"  {name:16s} quarlo best {qb:7.2f} s median {qm:7.2f} s; plain Python best {pb:7.2f} s median "
              f"{pm:7.2f} s; speed-up {pm / qm:.1f}x{goal}; {seen['chunks']} chunks, identical every round")


if __name__ == "__main__":
    main()
