"""Cost of the async bridge on real public methods against the same written as plain Python
coroutines, as ratios measured in one run.

(a) awaiting a C++ coroutine method that returns at once: MemoryCache.get of a missing key vs the
    peer, an `async def get` of a Python cache class over a dict;
(b) a C++ coroutine awaiting a Python coroutine: FunctionTool.execute (a @tool over an `async def`)
    vs the peer, an `async def execute(**kwargs)` that awaits the same function;
(c) tasks through asyncio.gather: MemoryCache.get vs the peer's `async def get`.
Rounds alternate between quarlo and the peer; each figure is the best round, in nanoseconds per
operation. Target: (a), (b) <= 1.5.
"""
import asyncio
import time

from quarlo.foundation.cache import MemoryCache
from quarlo.tools import tool

N = 100_000
ROUNDS = 7


class PyCache:
    """The peer of (a) and (c): the lookup part of an in-process cache, in Python."""

    def __init__(self):
        self._entries = {}

    async def get(self, key):
        entry = self._entries.get(key)
        return None if entry is None else entry[0]


async def double(x: int) -> int:
    """Doubles a number."""
    return 2 * x


class PyTool:
    """The peer of (b): a tool object whose execute awaits the wrapped coroutine function."""

    def __init__(self, fn):
        self._fn = fn

    async def execute(self, **kwargs):
        return await self._fn(**kwargs)


async def loop_get(cache):
    get = cache.get
    t0 = time.perf_counter_ns()
    for _ in range(N):
        await get("missing")
    return (time.perf_counter_ns() - t0) / N


async def loop_execute(t):
    execute = t.execute
    t0 = time.perf_counter_ns()
    for _ in range(N):
        await execute(x=3)
    return (time.perf_counter_ns() - t0) / N


async def loop_gather(cache, batch=1000):
    get = cache.get
    t0 = time.perf_counter_ns()
    for _ in range(N // batch):
        await asyncio.gather(*(get("missing") for _ in range(batch)))
    return (time.perf_counter_ns() - t0) / N


async def main():
    cache, py_cache = MemoryCache(), PyCache()
    cpp_tool, py_tool = tool(double), PyTool(double)
    assert await cache.get("missing") is None and await py_cache.get("missing") is None
    assert await cpp_tool.execute(x=3) == await py_tool.execute(x=3) == 6
    best = {}

    def record(key, value):
        best[key] = min(best.get(key, float("inf")), value)

    for _ in range(ROUNDS):
        record("a_py", await loop_get(py_cache))
        record("a_cpp", await loop_get(cache))
        record("b_py", await loop_execute(py_tool))
        record("b_cpp", await loop_execute(cpp_tool))
        record("c_py", await loop_gather(py_cache))
        record("c_cpp", await loop_gather(cache))

    rows = [
        ("(a) await MemoryCache.get / Python async get", "a"),
        ("(b) FunctionTool.execute / Python async execute", "b"),
        ("(c) gather of 1,000 gets", "c"),
    ]
    print(f"{'measure':48} {'peer ns':>10} {'quarlo ns':>10} {'ratio':>7}")
    for label, key in rows:
        py_ns, cpp_ns = best[f"{key}_py"], best[f"{key}_cpp"]
        print(f"{label:48} {py_ns:10.0f} {cpp_ns:10.0f} {cpp_ns / py_ns:7.2f}")


if __name__ == "__main__":
    asyncio.run(main())
