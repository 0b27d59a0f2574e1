"""A call that frees many small blocks has the allocator merge them as it goes, a stretch at a time.

Each case runs in a child with probes that read the allocator's count of freed small blocks it has
not merged yet (glibc's mallinfo2: fsmblks) while the frees go on: left unmerged, they are all merged
at once by one later free or request, a step of milliseconds that holds the GIL."""
import subprocess
import sys

import pytest

CHILD = r"""
import asyncio, ctypes, sys
KIND = sys.argv[1]

class Info(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                              "fsmblks", "uordblks", "fordblks", "keepcost")]

libc = ctypes.CDLL(None)
libc.mallinfo2.restype = Info
seen = []

class Probe:
    def __del__(self):
        seen.append(libc.mallinfo2().fsmblks)

async def main():
    if KIND == "delete":
        from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
        store = InMemoryCheckpointManager()
        for _ in range(2):  # the second round frees into a heap the first one left
            for i in range(100000):
                await store.save_checkpoint("wf", {"step": i, "probe": Probe() if i % 2000 == 0 else None})
            seen.clear()
            assert await store.delete_checkpoints("wf") == 100000
    else:
        from quarlo.runtime.workflow.contracts import WorkflowDefinition
        from quarlo.runtime.workflow.registry import InMemoryWorkflowRegistry
        registry = InMemoryWorkflowRegistry()
        for i in range(100000):
            await registry.register(WorkflowDefinition("w%d" % i, "1", "", [], [], tags=["t%d" % i]))
        for _ in range(2):
            rows = await registry.list_workflows()
            for i in range(0, len(rows), 2000):
                rows.insert(i, Probe())
            seen.clear()
            del rows  # the caller lets go of the rows: each one's value is a small block of its own
    assert len(seen) >= 40, len(seen)
    print(max(seen))

async def drop():
    # A table of 100,000 entries let go with its owner: its nodes are freed as the drop goes, and
    # merged a stretch at a time, so that by its last entry they are gone from the heap's use and
    # none waits for the next larger request to be merged in one step.
    if KIND == "registry_drop":
        from quarlo.runtime.evaluation.registry import InMemoryEvaluationRegistry
        owner = InMemoryEvaluationRegistry()
        for i in range(100000):
            owner.register("e%d" % i, Probe() if i % 2000 == 1999 else i)
    else:
        import datetime
        from quarlo.memory.backend import InMemoryBackend
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType
        owner, now = InMemoryBackend(), datetime.datetime.now()
        for i in range(100000):
            await owner.put(MemoryRecord(id="r%d" % i, content="n", memory_type=MemoryType.FACT, tenant="t", version=1,
                                         metadata={"p": Probe()} if i % 2000 == 1999 else {}, created_at=now,
                                         updated_at=now))
    seen.clear()
    in_use = libc.mallinfo2().uordblks
    del owner
    assert len(seen) == 50, len(seen)
    print(max(seen), in_use - last_in_use[0])

last_in_use = [0]
if KIND in ("registry_drop", "store_drop"):
    Probe.__del__ = lambda self: (seen.append(libc.mallinfo2().fsmblks),
                                  last_in_use.__setitem__(0, libc.mallinfo2().uordblks))
    asyncio.run(drop())
else:
    asyncio.run(main())
"""


@pytest.mark.parametrize("kind", ["delete", "rows"])
def test_many_small_frees_of_one_call_are_merged_as_they_go(kind):
    out = subprocess.run([sys.executable, "-c", CHILD, kind], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    # 100,000 checkpoints or rows left 10 to 20 MB of such blocks unmerged; a stretch of the loop
    # leaves a few hundred kilobytes.
    assert int(out.stdout) < 2_000_000, out.stdout


@pytest.mark.parametrize("kind", ["registry_drop", "store_drop"])
def test_a_large_table_let_go_frees_its_nodes_as_it_goes_and_merges_them(kind):
    out = subprocess.run([sys.executable, "-c", CHILD, kind], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    unmerged, freed_by_the_last_entry = map(int, out.stdout.split())
    # The 100,000 nodes take some 8 MB of the heap: freed elsewhere after the drop, they left it
    # all in use at its last entry (and 6 MB unmerged later, merged by the loop's next request).
    assert unmerged < 2_000_000 and freed_by_the_last_entry > 6_000_000, out.stdout
