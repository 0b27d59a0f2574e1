"""Events, circuit breaker and cache against the same written as plain Python classes, as ratios
measured in one run.

(a) emitting an event to 3 async handlers: EventEmitter.emit vs a Python emitter;
(b) one circuit-breaker guarded call (allow_request, await the call, record_success): CircuitBreaker
    vs a Python breaker;
(c) a cache set then get of one key: MemoryCache vs a Python LRU cache with expiry on read.
Each figure is the best of several interleaved rounds, in nanoseconds per operation. Target: <= 1.0.
"""
import asyncio
import inspect
import time
from collections import OrderedDict
from dataclasses import dataclass, field
from datetime import datetime, timezone
from typing import Any

from quarlo.events import EventEmitter
from quarlo.foundation.cache import MemoryCache
from quarlo.foundation.resilience import CircuitBreaker

N = 50_000
ROUNDS = 7


# --- the peers: the same behaviour as plain Python classes -------------------------------------


@dataclass
class PyEvent:
    name: str
    data: dict = field(default_factory=dict)
    timestamp: str = field(default_factory=lambda: datetime.now(timezone.utc).isoformat())


class PyEmitter:
    def __init__(self):
        self._handlers = {}

    def on(self, event, handler):
        self._handlers.setdefault(event, []).append((handler, False))

    async def emit(self, event, data=None):
        ev = PyEvent(event, data if isinstance(data, dict) else {"value": data})
        handlers = self._handlers.get(event)
        if not handlers:
            return
        fired = []
        i = 0
        while i < len(handlers):
            handler, once = handlers[i]
            result = handler(ev)
            if inspect.isawaitable(result):
                await result
            if once:
                fired.append(i)
            i += 1
        for i in reversed(fired):
            del handlers[i]


class PyBreaker:
    def __init__(self, failure_threshold=5, recovery_timeout_ms=30000.0, success_threshold=2):
        self._failure_threshold = failure_threshold
        self._recovery_timeout_ms = recovery_timeout_ms
        self._success_threshold = success_threshold
        self._failure_count = 0
        self._success_count = 0
        self._state = "closed"
        self._last_failure_time = 0.0

    @property
    def state(self):
        if self._state == "open":
            if (time.monotonic() - self._last_failure_time) * 1000 >= self._recovery_timeout_ms:
                self._state = "half_open"
        return self._state

    def allow_request(self):
        return self.state in ("closed", "half_open")

    def record_success(self):
        self._failure_count = 0
        self._success_count += 1
        if self._success_count >= self._success_threshold:
            self._state = "closed"
            self._success_count = 0

    def record_failure(self):
        self._failure_count += 1
        self._success_count = 0
        self._last_failure_time = time.monotonic()
        if self._failure_count >= self._failure_threshold:
            self._state = "open"


@dataclass
class PyEntry:
    value: Any
    created_at: float
    ttl: float
    access_count: int = 0


class PyCache:
    def __init__(self, max_size=1000, default_ttl=300.0):
        self.max_size = max_size
        self.default_ttl = default_ttl
        self._cache = OrderedDict()

    async def get(self, key):
        entry = self._cache.get(key)
        if entry is None:
            return None
        if time.monotonic() - entry.created_at > entry.ttl:
            del self._cache[key]
            return None
        entry.access_count += 1
        self._cache.move_to_end(key)
        return entry.value

    async def set(self, key, value, ttl=None):
        if key in self._cache:
            del self._cache[key]
        elif len(self._cache) >= self.max_size:
            self._cache.popitem(last=False)
        self._cache[key] = PyEntry(value, time.monotonic(), ttl or self.default_ttl)


# --- the measurements --------------------------------------------------------------------------


async def handler(event):
    return None


async def emit_loop(emitter):
    for _ in range(3):
        emitter.on("tick", handler)
    t0 = time.perf_counter_ns()
    for _ in range(N):
        await emitter.emit("tick", {"n": 1})
    return (time.perf_counter_ns() - t0) / N


async def guarded_call(breaker):
    async def call():
        return 1

    t0 = time.perf_counter_ns()
    for _ in range(N):
        if breaker.allow_request():
            await call()
            breaker.record_success()
    return (time.perf_counter_ns() - t0) / N


async def cache_loop(cache):
    keys = [f"key:{i}" for i in range(100)]
    t0 = time.perf_counter_ns()
    for i in range(N):
        k = keys[i % 100]
        await cache.set(k, i)
        await cache.get(k)
    return (time.perf_counter_ns() - t0) / N


async def main():
    best = {}

    def record(key, value):
        best[key] = min(best.get(key, float("inf")), value)

    for _ in range(ROUNDS):
        record("a_py", await emit_loop(PyEmitter()))
        record("a_cpp", await emit_loop(EventEmitter()))
        record("b_py", await guarded_call(PyBreaker()))
        record("b_cpp", await guarded_call(CircuitBreaker()))
        record("c_py", await cache_loop(PyCache()))
        record("c_cpp", await cache_loop(MemoryCache()))

    rows = [
        ("(a) emit to 3 async handlers", "a"),
        ("(b) one circuit-breaker guarded call", "b"),
        ("(c) cache set + get", "c"),
    ]
    print(f"{'measure':40} {'python ns':>10} {'quarlo ns':>10} {'ratio':>7}")
    for label, key in rows:
        py_ns, cpp_ns = best[f"{key}_py"], best[f"{key}_cpp"]
        print(f"{label:40} {py_ns:10.0f} {cpp_ns:10.0f} {cpp_ns / py_ns:7.2f}")


if __name__ == "__main__":
    asyncio.run(main())
