"""Every call whose loop grows with the caller's data lets other threads have the GIL while it runs,
on an event loop or called from a plain thread: one large call makes offers of the GIL. Each case
runs in a child interpreter with a second thread (an idle one: an offer is made whenever another
thread exists, taken or not), and counts the offers made during that one call alone."""

import subprocess
import sys

import pytest

CHILD = r"""
import asyncio, os, random, sys, tempfile, threading
import quarlo._bridge_testing as b
KIND = sys.argv[1]
WORDS = ["alpha", "beta", "gamma", "delta", "river", "stone"]

async def prepare():
    r = random.Random(1)
    if KIND == "search_text":
        from quarlo.runtime.knowledge import InMemoryContentStore
        store = InMemoryContentStore()
        for i in range(20000):
            await store.store("d%d" % i, " ".join(r.choice(WORDS) for _ in range(6)))
        async def call():
            hits = await store.search_text("river", 3)
            assert len(hits) == 3 and all(n >= 1 for _, n in hits), hits
        return call
    if KIND == "louvain":
        from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector
        nodes = ["n%d" % i for i in range(5000)]
        edges = [(nodes[r.randrange(5000)], nodes[r.randrange(5000)], 1.0) for _ in range(15000)]
        detector = LouvainCommunityDetector()
        async def call():
            # A plain call, not a coroutine: it has no loop to give passes to.
            assert len(detector.detect(edges, nodes).levels[0]) == 5000
        return call
    raise SystemExit("unknown kind " + KIND)

async def main():
    call = await prepare()
    idle = threading.Event()
    threading.Thread(target=idle.wait, daemon=True).start()
    before = b.gil_offers()
    await call()
    after = b.gil_offers()
    print(after[0] - before[0])
    idle.set()

asyncio.run(main())
"""


@pytest.mark.parametrize("kind", ["search_text", "louvain"])
def test_one_large_call_offers_the_gil(kind):
    done = subprocess.run([sys.executable, "-c", CHILD, kind], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    assert int(done.stdout) > 0, done.stdout
