"""Cost of the async bridge against plain Python coroutines, as ratios measured in one run.

(a) awaiting a C++ coroutine that returns at once vs awaiting an `async def` that returns at once;
(b) a C++ coroutine awaiting a Python coroutine vs a Python coroutine awaiting it;
(c) a task through asyncio.gather: C++ coroutine vs `async def`.
The C++ functions are bound as fast positional builtins (the form behind every `async def` shim); the
rows marked "pybind11's dispatcher" show the same coroutines bound with pybind11's general `def`.
Each figure is the best of several interleaved rounds, in nanoseconds per operation. Target: (a), (b) <= 1.5.
"""
import asyncio
import time

import quarlo._bridge_testing as b

N = 100_000
ROUNDS = 7


async def py_ping():
    return None


async def py_call_async(fn, arg):
    return await fn(arg)


async def py_quick(_):
    return 1


async def loop_ping(make):
    t0 = time.perf_counter_ns()
    for _ in range(N):
        await make()
    return (time.perf_counter_ns() - t0) / N


async def loop_call(call):
    t0 = time.perf_counter_ns()
    for _ in range(N):
        await call(py_quick, None)
    return (time.perf_counter_ns() - t0) / N


async def loop_gather(make, batch=1000):
    t0 = time.perf_counter_ns()
    for _ in range(N // batch):
        await asyncio.gather(*(make() for _ in range(batch)))
    return (time.perf_counter_ns() - t0) / N


async def main():
    best = {}

    def record(key, value):
        best[key] = min(best.get(key, float("inf")), value)

    for _ in range(ROUNDS):
        record("a_py", await loop_ping(py_ping))
        record("a_cpp", await loop_ping(b.ping_fast))
        record("a_cpp_pybind", await loop_ping(b.ping))
        record("b_py", await loop_call(py_call_async))
        record("b_cpp", await loop_call(b.call_async_fast))
        record("b_cpp_pybind", await loop_call(b.call_async))
        record("c_py", await loop_gather(py_ping))
        record("c_cpp", await loop_gather(b.ping_fast))

    rows = [
        ("(a) await a coroutine that returns at once", "a", "a"),
        ("    the same through pybind11's dispatcher", "a", "a_cpp_pybind"),
        ("(b) a coroutine awaiting a Python coroutine", "b", "b"),
        ("    the same through pybind11's dispatcher", "b", "b_cpp_pybind"),
        ("(c) a task through gather", "c", "c"),
    ]
    print(f"{'measure':48} {'python ns':>10} {'C++ ns':>10} {'ratio':>7}")
    for label, py_key, cpp_key in rows:
        py_ns = best[f"{py_key}_py"]
        cpp_ns = best[cpp_key if cpp_key.endswith("pybind") else f"{cpp_key}_cpp"]
        print(f"{label:48} {py_ns:10.0f} {cpp_ns:10.0f} {cpp_ns / py_ns:7.2f}")


if __name__ == "__main__":
    asyncio.run(main())
