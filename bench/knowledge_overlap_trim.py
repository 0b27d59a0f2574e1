"""Overlap trimming of knowledge post-processing against the same steps over CPython's difflib.

Corpus: the Linux kernel documentation's .rst files from Debian's linux-doc, cut into 10,001
chunks of 400 characters where each chunk starts with the last 60 characters of the one before it
(the overlap a fixed-size chunker leaves), so 10,000 adjacent pairs each have a real seam.
  quarlo: OverlapTrimmer.process over 10,001 RetrievalCandidates (the gestalt matcher in C++ over code
          points; each trimmed candidate is rebuilt as a copy with a copied chunk)
  peer:   the trimming rule written in plain Python over difflib.SequenceMatcher (ratio at decreasing
          seam lengths, then the largest matching block), which is what the rule is defined by, over
          the bare texts (no records to copy)
Both must give identical trimmed texts. Goal: quarlo at least 20x faster.

It also reports how long the event loop is held: while process() runs, a second task steps the loop
and records the longest gap between its steps, for the whole benchmark list and for a search-sized
list of 20 candidates. The matching runs on a worker thread; only reading the texts and rebuilding
the trimmed candidates hold the loop, in slices of about 2 ms.
"""
import asyncio
import difflib
import glob
import gzip
import time

from quarlo.runtime.knowledge.contracts import KnowledgeChunk, KnowledgeSource, RetrievalCandidate
from quarlo.runtime.knowledge.processing import OverlapTrimmer, PostProcessingConfig

PAIRS = 10_000
SIZE = 400
OVERLAP = 60


def trim(text, previous, threshold, max_chars):
    max_check = min(max_chars, len(text), len(previous))
    if max_check == 0:
        return text
    for length in range(max_check, 0, -1):
        suffix, prefix = previous[-length:], text[:length]
        if difflib.SequenceMatcher(None, suffix, prefix).ratio() >= threshold:
            blocks = difflib.SequenceMatcher(None, suffix, prefix).get_matching_blocks()
            if blocks:
                largest = max(blocks, key=lambda b: b.size)
                if largest.size > 0:
                    return text[largest.size:]
    return text


def peer(texts, config):
    result = list(texts)
    for i in range(len(result) - 1):
        trimmed = trim(result[i + 1], result[i], config.overlap_threshold, config.max_overlap_chars)
        if trimmed != result[i + 1]:
            result[i + 1] = trimmed
    return result


def corpus():
    files = sorted(glob.glob("/usr/share/doc/linux-doc-*/Documentation/**/*.rst.gz", recursive=True))
    if not files:
        raise SystemExit("the linux-doc package is not installed (scripts/setup installs it)")
    text, i = "", 0
    need = (PAIRS + 1) * (SIZE - OVERLAP) + SIZE
    while len(text) < need:
        with gzip.open(files[i % len(files)], "rb") as f:
            text += f.read().decode("utf-8", "replace")
        i += 1
    step = SIZE - OVERLAP
    return [text[k * step: k * step + SIZE] for k in range(PAIRS + 1)]


def timed(fn):
    t0 = time.perf_counter()
    result = fn()
    return time.perf_counter() - t0, result


async def loop_hold(make):
    """(longest gap between steps of a ticking task, duration) while the coroutine made by `make` runs."""
    gaps, done = [], False

    async def ticker():
        last = time.perf_counter()
        while not done:
            await asyncio.sleep(0)
            now = time.perf_counter()
            gaps.append(now - last)
            last = now

    task = asyncio.create_task(ticker())
    await asyncio.sleep(0)
    t0 = time.perf_counter()
    await make()
    total = time.perf_counter() - t0
    done = True
    await task
    return max(gaps), total


def main():
    texts = corpus()
    config = PostProcessingConfig()
    trimmer = OverlapTrimmer()
    src = KnowledgeSource("doc", "Documentation", "", "bench", 0, None)
    candidates = [RetrievalCandidate(KnowledgeChunk(f"c{i}", t, "doc", "Documentation", i, 0.0), 0.5, src, "bench")
                  for i, t in enumerate(texts)]
    loop = asyncio.new_event_loop()
    ours_fn = lambda: loop.run_until_complete(trimmer.process(candidates, config))  # noqa: E731
    peer_fn = lambda: peer(texts, config)  # noqa: E731
    print(f"overlap trimming: {PAIRS} adjacent pairs of {SIZE}-character chunks, {OVERLAP} characters shared")
    ours_times, peer_times = [], []
    for _ in range(2):  # rounds alternate
        t, ours = timed(ours_fn)
        ours_times.append(t)
        t, theirs = timed(peer_fn)
        peer_times.append(t)
    assert [c.chunk.content for c in ours] == theirs, "quarlo and difflib disagree"
    assert [c.chunk.content for c in candidates] == texts
    q, p = min(ours_times), min(peer_times)
    changed = sum(1 for a, b in zip(theirs, texts) if a != b)
    print(f"  quarlo:  {q * 1e3:9.1f} ms  ({PAIRS / q:,.0f} pairs/s)")
    print(f"  difflib: {p * 1e3:9.1f} ms  ({PAIRS / p:,.0f} pairs/s)")
    print(f"  {changed} of {PAIRS} chunks trimmed; identical output")
    print(f"speed: {p / q:.1f}x CPython's difflib (goal: >= 20x)")
    for label, items in (("all 10,001 candidates", candidates), ("20 candidates", candidates[:20])):
        holds = [loop.run_until_complete(loop_hold(lambda: trimmer.process(items, config))) for _ in range(5)]
        hold, total = min(holds)
        print(f"  loop held at most {hold * 1e3:.2f} ms during one process() of {label} ({total * 1e3:.1f} ms)")
    loop.close()


if __name__ == "__main__":
    main()
