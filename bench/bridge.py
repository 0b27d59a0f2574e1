"""Cost of the async bridge on real public methods against the same written as plain Python
coroutines, as ratios measured in one run.

(a) awaiting a C++ coroutine method that returns at once: MemoryCache.get of a missing key vs the
    peer, an `async def get` of a Python cache class over a dict;
(b) a C++ coroutine awaiting a Python coroutine: FunctionTool.execute (a @tool over an `async def`)
    vs the peer, an `async def execute(**kwargs)` that awaits the same function;
(c) tasks through asyncio.gather: MemoryCache.get vs the peer's `async def get`;
(d) awaiting a C++ coroutine method (a Task that finishes without suspending): WebCache.get of a
    stored and of a missing URL vs the peer, a slotted Python cache whose `async def get` reads the
    same dict entry and checks its age on the monotonic clock;
(e) constructing a record from Python: NodeOutput by position (two fields given, five defaults, two
    of them fresh dicts) and Message by keyword, vs slotted dataclasses of the same fields and
    defaults (`field(default_factory=dict)` for the dicts);
(f) a fast path behind the override check: WorkflowEngine.route_edge of a success edge, whose
    built-in router decides in C++ once the check (is the router's class, and is its `evaluate`,
    still the package's own, nothing patched onto it or set on the router?) has passed, on every
    call; vs the peer, a slotted Python engine whose `async def route_edge` looks the router up in
    a dict and awaits its `async def evaluate`, which reads the output's success.
Rounds alternate between quarlo and the peer (the order flips every round) and every round checks
that both give the same output; each figure is the median round, in nanoseconds per operation.
Target: (a), (b), (d), (e), (f) <= 1.0.
"""
import asyncio
import statistics
import time
from dataclasses import dataclass, field
from typing import Any, Optional

from _peers import PyNodeOutput
from quarlo.core.types import Message
from quarlo.foundation.cache import MemoryCache
from quarlo.infrastructure.web.cache import WebCache
from quarlo.runtime.workflow.contracts import EdgeDefinition, NodeOutput, WorkflowContext
from quarlo.runtime.workflow.engine import WorkflowEngine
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


class PyWebCache:
    """The peer of (d): the lookup part of a URL cache with one time-to-live, in Python."""

    __slots__ = ("_ttl", "_store")

    def __init__(self, ttl_seconds=300):
        self._ttl = ttl_seconds
        self._store = {}

    async def get(self, url):
        entry = self._store.get(url)
        if entry is None:
            return None
        stamp, value = entry
        if time.monotonic() - stamp > self._ttl:
            del self._store[url]
            return None
        return value


class PyTool:
    """The peer of (b): a tool object whose execute awaits the wrapped coroutine function."""

    __slots__ = ("_fn",)

    def __init__(self, fn):
        self._fn = fn

    async def execute(self, **kwargs):
        return await self._fn(**kwargs)


@dataclass(slots=True)
class PyMessage:
    """The peer of (e): Message's fields and defaults as a slotted dataclass."""

    role: str
    content: str
    metadata: dict = field(default_factory=dict)


class PySuccessEdge:
    """The peer of (f): a success router."""

    __slots__ = ()

    async def evaluate(self, edge, node_output, context):
        return node_output.success


class PyEngine:
    """The peer of (f): the routing step of an engine, in Python."""

    __slots__ = ("_routers",)

    def __init__(self):
        self._routers = {"success": PySuccessEdge()}

    async def route_edge(self, edge, node_output, context):
        router = self._routers.get(edge.edge_type)
        if router is None:
            return node_output.success
        return await router.evaluate(edge, node_output, context)


async def loop_route(engine, edge, output, context):
    route = engine.route_edge
    t0 = time.perf_counter_ns()
    for _ in range(N):
        out = await route(edge, output, context)
    return (time.perf_counter_ns() - t0) / N, out


async def loop_node_output(cls):
    t0 = time.perf_counter_ns()
    for _ in range(N):
        out = cls("a", True)
    return (time.perf_counter_ns() - t0) / N, (out.node_name, out.success, out.output, out.error, out.metadata)


async def loop_message(cls):
    t0 = time.perf_counter_ns()
    for _ in range(N):
        out = cls(role="user", content="hello")
    return (time.perf_counter_ns() - t0) / N, (out.role, out.content, out.metadata)


async def loop_get(cache, key="missing"):
    get = cache.get
    t0 = time.perf_counter_ns()
    for _ in range(N):
        out = await get(key)
    return (time.perf_counter_ns() - t0) / N, out


async def loop_execute(t):
    execute = t.execute
    t0 = time.perf_counter_ns()
    for _ in range(N):
        out = await execute(x=3)
    return (time.perf_counter_ns() - t0) / N, out


async def loop_gather(cache, batch=1000):
    get = cache.get
    t0 = time.perf_counter_ns()
    for _ in range(N // batch):
        out = await asyncio.gather(*(get("missing") for _ in range(batch)))
    return (time.perf_counter_ns() - t0) / N, out


async def main():
    cache, py_cache = MemoryCache(), PyCache()
    cpp_tool, py_tool = tool(double), PyTool(double)
    web, py_web = WebCache(), PyWebCache()
    page = {"url": "https://example.com/", "text": "a page"}
    await web.set("https://example.com/", page)
    py_web._store["https://example.com/"] = (time.monotonic(), page)
    cases = [
        ("(a) await MemoryCache.get / Python async get", "a", loop_get, cache, py_cache, ()),
        ("(b) FunctionTool.execute / slotted Python execute", "b", loop_execute, cpp_tool, py_tool, ()),
        ("(c) gather of 1,000 gets", "c", loop_gather, cache, py_cache, ()),
        ("(d) await WebCache.get, stored URL", "d1", loop_get, web, py_web, ("https://example.com/",)),
        ("(d) await WebCache.get, missing URL", "d2", loop_get, web, py_web, ("https://example.com/missing",)),
        ("(e) NodeOutput('a', True) / slotted dataclass", "e1", loop_node_output, NodeOutput, PyNodeOutput, ()),
        ("(e) Message(role=, content=) / slotted dataclass", "e2", loop_message, Message, PyMessage, ()),
        ("(f) await WorkflowEngine.route_edge / Python engine", "f", loop_route, WorkflowEngine(), PyEngine(),
         (EdgeDefinition("a", "b"), NodeOutput("a", True), WorkflowContext("r", "wf", {}))),
    ]
    times = {key: ([], []) for _, key, *_ in cases}
    matched = {key: True for _, key, *_ in cases}
    for round_no in range(ROUNDS):
        for _, key, run, ours, peer, args in cases:
            order = [(0, peer), (1, ours)] if round_no % 2 == 0 else [(1, ours), (0, peer)]
            outputs = [None, None]
            for side, target in order:
                ns, outputs[side] = await run(target, *args)
                times[key][side].append(ns)
            matched[key] = matched[key] and outputs[0] == outputs[1]

    print(f"{'measure':52} {'peer ns':>10} {'quarlo ns':>10} {'ratio':>7}  outputs")
    for label, key, *_ in cases:
        py_ns, cpp_ns = (statistics.median(v) for v in times[key])
        print(f"{label:52} {py_ns:10.0f} {cpp_ns:10.0f} {cpp_ns / py_ns:7.2f}  "
              f"{'matched' if matched[key] else 'DIFFERED'}")


if __name__ == "__main__":
    asyncio.run(main())
