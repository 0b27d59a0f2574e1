"""A memory graph's walk and listing, and the PII detector's findings, make one object per link or
finding (100,000 here). While the call makes them they stay out of the collector's old generation, so
the call brings on no full collection over the program's objects; a graph's entries, which hold the
caller's properties, are tracked from the return on, as the caller's own objects are; findings,
which hold a category, a str and numbers, stay out for as long as the caller keeps them."""
import subprocess
import sys

import pytest

FULL_COLLECTIONS = r"""
import asyncio, gc, sys
KIND = sys.argv[1]
N = 100000
full = []

def count(phase, info):
    if phase == "stop" and info["generation"] == 2:
        full.append(info)

async def make():
    if KIND == "pii":
        from quarlo.memory.pii import PIIDetector
        text = " ".join("user%d@example.com" % i for i in range(N))
        detector = PIIDetector()
        async def call():
            return detector.detect(text)
        return call
    from quarlo.memory.graph import MemoryGraph
    graph = MemoryGraph()
    for i in range(N):
        await graph.create("r%d" % i, "r%d" % (i + 1), "related_to", {"n": i})
        await graph.create("hub", "r%d" % i, "supports")
        if KIND == "links":
            await graph.create("r%d" % i, "hub", "cites")
    if KIND == "traverse":
        return lambda: graph.traverse("r0", depth=10 ** 6)
    return lambda: graph.get_relationships("hub", "both")

async def main():
    call = await make()
    gc.collect()
    gc.callbacks.append(count)
    got = await call()
    during = len(full)
    if KIND == "pii":
        # The young passes the caller's later work runs while it keeps the findings.
        for _ in range(11):
            gc.collect(1)
        more = [[] for _ in range(2000)]
    gc.callbacks.remove(count)
    if KIND == "pii":
        assert len(got) == N and not any(gc.is_tracked(m) for m in got)
        # A finding given a container is back in the collector.
        got[0].value = [got[0]]
        assert gc.is_tracked(got[0])
    else:
        assert gc.is_tracked(got) and all(gc.is_tracked(e) for e in got)
    print(len(got), during, len(full))

asyncio.run(main())
"""


@pytest.mark.parametrize("kind", ["traverse", "links", "pii"])
def test_kept_results_bring_on_no_full_collection(kind):
    done = subprocess.run([sys.executable, "-c", FULL_COLLECTIONS, kind], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    size, during, kept = done.stdout.split()
    assert int(size) >= 100000 and during == kept == "0", done.stdout
