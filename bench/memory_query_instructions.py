"""Instructions one `InMemoryBackend.query(tenant="t", limit=10)` costs, counted by valgrind's
callgrind: the query runs SHORT and LONG times in a process of its own after a warm-up, and the figure
is the difference of the two totals over the difference of the counts (bench/_peers.py
`instructions_per_step`), so the start, the imports, the store's filling and the warm-up cancel out.

The store holds 12 records of one tenant, so that the call's own costs (its arguments read, the limit
a count, the coroutine made and awaited) stand beside a small query's work; each query hands back
the ten newest records.
"""
import asyncio
import datetime
import pathlib
import sys

from _peers import instructions_per_step

HERE = pathlib.Path(__file__).resolve()
WARM = 500
SHORT, LONG = 1_000, 6_000


async def run(n):
    from quarlo.memory.backend import InMemoryBackend
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType

    store = InMemoryBackend()
    now = datetime.datetime.now()
    for i in range(12):
        await store.put(MemoryRecord(id="r%d" % i, content="note %d" % i, memory_type=MemoryType.FACT, tenant="t",
                                     version=1, metadata={}, created_at=now, updated_at=now))
    assert len(await store.query(tenant="t", limit=10)) == 10
    for _ in range(WARM):
        await store.query(tenant="t", limit=10)
    for _ in range(n):
        await store.query(tenant="t", limit=10)


def main():
    if len(sys.argv) > 1:
        asyncio.run(run(int(sys.argv[1])))
        return
    print(f"InMemoryBackend.query(limit=10): {instructions_per_step(HERE, [], SHORT, LONG):,.0f} instructions a call")


if __name__ == "__main__":
    main()
