"""The recursive and Markdown header splitters and the segment overlap of the ingest pipeline, against a
plain-Python reference written from their rules with the re module, on texts of every str width."""
import random
import re
import sys

import pytest

from quarlo.runtime.knowledge.enrichment import BasicEnrichmentProvider
from quarlo.runtime.knowledge.pipeline.ingest import IngestPipeline, KnowledgeIngestRequest
from quarlo.runtime.knowledge.storage import StorageRegistry
from quarlo.runtime.knowledge.storage_impl import (
    InMemoryBinaryStore,
    InMemoryContentStore,
    InMemoryMetadataStore,
    InMemoryVectorStore,
)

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
        body = section[len(h.group(0)):].strip()
        if not body:
            result.append(section)
            continue
        result.extend(f"{h.group(0)}\n\n{piece}" for piece in recursive_split(body, max_size))
    return result


def apply_overlap(segments, overlap):
    if overlap <= 0 or len(segments) < 2:
        return segments
    return [segments[0]] + [(p[-overlap:] + " " + s) if p else s for p, s in zip(segments, segments[1:])]


WHITESPACE = [chr(c) for c in range(0x3001) if chr(c).isspace()]
LOOKALIKES = ["\u180e", "\u200b", "\ufeff", "\x1b", "\x00", "\x84", "\x86"]

TEXTS = {
    "empty": "",
    "only whitespace": " \n\n\t \n ",
    "ascii": "Alpha beta. Gamma delta! Epsilon? Zeta.\n\nOne.\n \t\nTwo is a longer line\nthat wraps. Three.",
    "latin-1": "Été à Paris.\xa0Très beau!\x85Voilà.  Fin\xa0de phrase. ÿ end.\n\n\xa0\n\nÀ bientôt.",
    "bmp": "木曜日は雨。 It rained. Ε ψ ω!\u3000Next\u2028line here. Done.\n\n\u2029\n\nΩμέγα.",
    "astral": "😀 grin. 𝔘nicode text! 🎉🎉 party?\n\nAnother 𝔘 paragraph. With more words in it.",
    "ascii chunk of wide text": "plain words only. more plain words. 😀",
    "lone surrogates": "Half \ud800 pair. Other \udfff half! Mixed \ud83d\ude00 and 😀.\n\n\udc00\ud800 end.",
    "nul": "Nul\x00inside. \x00Start of one.\x00 Still it.\n\n\x00\n\nlast\x00",
    "separators at the edges": "\n\n. Starts. \n\nMiddle.\n\n\n\nEnds with space. ",
    "marks without space": "3.5 and 4.2 are numbers.Not a boundary.Ok? Yes!No.",
    "whitespace set": "w" + "w".join(WHITESPACE + LOOKALIKES) + "w. w",
    # Every Latin-1 character in a 1-byte str, and paragraph breaks made of Latin-1 white space.
    "latin-1 set": "w" + "w".join(map(chr, range(256))) + "w. w\n\x85\xa0\x1f\nnext one.\n\x84\nsame paragraph.",
    "markdown": "Intro text.\n# One\nBody of one. It has sentences.\n\n## Two\r\n\nMore body here.\n####### no\n#\nIntro",
    "markdown wide": "前言。\n# 見出し 😀\n本文です。 More text here.\n\n## \ud800 Two\n\nBody \x00 two. End.",
    "markdown header only": "# A header line that is long",
    "packed across line breaks": "A b.\nC d.\tE f.\r\nG h.  I j. K l.",
}
SIZES = [0, 1, 5, 12, 25, 40, 10_000]


@pytest.fixture
def pipe():
    return IngestPipeline(StorageRegistry(), BasicEnrichmentProvider())


def same(ours, theirs):
    """Equal pieces, each of the same width and size as the reference's (a str of the narrowest kind)."""
    assert ours == theirs
    assert [(p.isascii(), sys.getsizeof(p)) for p in ours] == [(p.isascii(), sys.getsizeof(p)) for p in theirs]


@pytest.mark.parametrize("name", TEXTS)
def test_splitters_match_the_reference(pipe, name):
    text = TEXTS[name]
    for size in SIZES:
        recursive = pipe._recursive_split(text, size)
        same(recursive, recursive_split(text, size))
        markdown = pipe._markdown_header_split(text, size)
        same(markdown, markdown_header_split(text, size))
        for overlap in [0, 1, 3, 50]:
            same(pipe._apply_overlap(recursive, overlap), apply_overlap(recursive, overlap))
            same(pipe._apply_overlap(markdown, overlap), apply_overlap(markdown, overlap))


# The splitters read their text 64 characters at a time: runs of white space that cross those blocks or
# span whole ones, separators on their first and last characters, and every kind of white space.
PIECES = ["a", "bb", "word", "Ab.", "x!", "y?", ".", " ", "  ", "\n", "\n\n", " \n \n", "\t", "\r\n", "\x0b\x0c",
          "\x1c\x1f", "\x85", "\xa0", "\x00", "\x84", "ÿ", "é", " " * 70, "\n" + " \t" * 40 + "\n", "\t" * 130,
          "# ", "## Title\n", "\n#"]
WIDE = {2: ["\u2028", "\u3000", "\u1680", "\u2014", "\u200b", "\u180e", "\ufeff", "\ud800", "木", "Ω", "\u3001"],
        4: ["😀", "𝔘", "\U0010ffff", "\u2029"]}


def random_text(rng, width, length):
    choices = PIECES + WIDE.get(width, []) + (WIDE[2] if width == 4 else [])
    out, total = [], 0
    while total < length:
        out.append(rng.choice(choices))
        total += len(out[-1])
    text = "".join(out)
    if width == 2 and not any(ord(c) > 255 for c in text):
        text += "木"
    if width == 4 and not any(ord(c) > 0xFFFF for c in text):
        text += "😀"
    return text


@pytest.mark.parametrize("width", [1, 2, 4])
def test_splitters_match_the_reference_on_random_texts(pipe, width):
    rng = random.Random(width)
    for _ in range(60):
        text = random_text(rng, width, rng.choice([70, 130, 400, 2500]))
        for size in [1, 6, 30, 90, 700]:
            same(pipe._recursive_split(text, size), recursive_split(text, size))
            same(pipe._markdown_header_split(text, size), markdown_header_split(text, size))


def test_text_that_fits_comes_back_as_it_is(pipe):
    text = "  keep \ud800 me\n\n as I am  "
    assert pipe._recursive_split(text, len(text))[0] is text
    assert pipe._markdown_header_split(text, 100)[0] is text


@pytest.mark.parametrize("segments", [["x", "", "y"], ["", "", "z"], ["😀", "a", "\ud800b", "é"]])
def test_overlap_of_empty_and_mixed_width_segments(pipe, segments):
    for overlap in [1, 2, 5]:
        same(pipe._apply_overlap(segments, overlap), apply_overlap(segments, overlap))
    assert pipe._apply_overlap(segments, 0) is segments


@pytest.mark.parametrize(
    ("call", "args", "message"),
    [
        ("_recursive_split", (b"bytes", 5), "text must be str, not bytes"),
        ("_markdown_header_split", ("text", "5"), "max_size must be int, not str"),
        ("_apply_overlap", (["a", 7], 2), "segment must be str, not int"),
        ("_apply_overlap", (["a", "b"], 2.0), "overlap must be int, not float"),
    ],
)
def test_refused_arguments(pipe, call, args, message):
    with pytest.raises(TypeError, match=message):
        getattr(pipe, call)(*args)


def long_text(words, size):
    out, i, length = [], 0, 0
    while length < size:
        line = " ".join(words[(i + k) % len(words)] for k in range(7 + i % 5)) + f" {i}"
        out.append(line + (". " if i % 3 else ".\n\n") + ("\n## Part %d\n" % i if i % 40 == 0 else ""))
        length += len(out[-1])
        i += 1
    return "".join(out)


def in_memory_stores():
    registry, content = StorageRegistry(), InMemoryContentStore()
    for name, store in [("metadata", InMemoryMetadataStore()), ("content", content),
                        ("vector", InMemoryVectorStore()), ("binary", InMemoryBinaryStore())]:
        registry.register(name, store)
    return registry, content


@pytest.mark.parametrize("strategy", ["recursive", "markdown_header"])
async def test_execute_of_long_documents_matches_the_reference(strategy):
    """Documents long enough to be split on a worker thread, one of each str width, give the reference's
    chunks with the overlap applied."""
    texts = [long_text(["alpha", "beta.", "gamma\tdelta", "eps!"], 40_000),
             long_text(["alpha", "délta.", "ε\xa0ζ", "gamma!"], 40_000),
             long_text(["木曜日。", "ok.", "😀 𝔘", "end?"], 40_000)]
    registry, content = in_memory_stores()
    run = IngestPipeline(registry, BasicEnrichmentProvider())
    request = KnowledgeIngestRequest([{"content": t, "id": f"d{i}"} for i, t in enumerate(texts)], "s",
                                     chunk_strategy=strategy, chunk_size=300, chunk_overlap=30)
    result = await run.execute(request)
    assert result.success, result.error
    split = recursive_split if strategy == "recursive" else markdown_header_split
    expected = [c for t in texts for c in apply_overlap(split(t, 300), 30)]
    stored = sorted(await content.all(), key=lambda c: c.chunk_index)
    assert [c.content for c in stored] == expected


@pytest.mark.parametrize("passes", [0, 1, 3, 6])
async def test_cancelled_split_of_a_long_document_lets_go_of_its_text(passes):
    """The worker reads the document's str in place; cancelling the ingest meanwhile neither crashes nor keeps
    the str alive once the worker is done with it."""
    import asyncio

    text = long_text(["alpha", "délta.", "😀 ok", "end?"], 2_000_000)
    base = sys.getrefcount(text)
    run = IngestPipeline(in_memory_stores()[0], BasicEnrichmentProvider())
    request = KnowledgeIngestRequest([{"content": text, "id": "d"}], "s", chunk_strategy="recursive", chunk_size=300)
    task = asyncio.ensure_future(run.execute(request))
    for _ in range(passes):  # the split starts on a worker after a few loop passes
        await asyncio.sleep(0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    del task, request
    for _ in range(12_000):  # the worker finishes its split on its own (the bound is for one that never does)
        if sys.getrefcount(text) <= base:
            break
        await asyncio.sleep(0.005)
    assert sys.getrefcount(text) == base
