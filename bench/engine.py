"""The engine's front door against the request pipeline it wraps, measured in one run.

(a) Engine.run over a scripted capability (an async function returning its input), 10,000 calls,
    against building the same Request by hand and awaiting the engine's own pipeline's execute
    (the peer: what an application would write without the engine). Rounds alternate; both must
    return the same data. Figure: microseconds added per call by `run` (goal: at most 10 us).
(b) In a fresh interpreter, `import quarlo` against `import asyncio` (goal: at most 1.5x), and the
    time of `Engine()` plus `await engine.start()` (reported).
"""
import asyncio
import os
import pathlib
import statistics
import subprocess
import sys
import time
import uuid

from quarlo import Config, Engine
from quarlo.capabilities import CapabilityDescriptor, ImplementationEntry
from quarlo.core.types import Request

N = 10_000
ROUNDS = 5
BUILD = pathlib.Path(__file__).resolve().parent.parent / "build" / "python"


async def scripted(context):
    return context._request.data


async def via_engine(engine):
    out = None
    for i in range(N):
        out = (await engine.run(i, "scripted")).data
    return out


async def via_pipeline(pipeline):
    out = None
    for i in range(N):
        request = Request(id=str(uuid.uuid4()), data=i, metadata={"capability_hints": {"type": "scripted"}})
        out = (await pipeline.execute(request)).data
    return out


async def run_rounds():
    engine = Engine(Config(logging={"level": "WARNING"}))
    engine.capabilities.register(CapabilityDescriptor("scripted", "1.0.0", "language_model", "bench", "echo"),
                                 [ImplementationEntry("echo", "bench", scripted)])
    pipeline = engine.pipeline
    times = {"engine": [], "pipeline": []}
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        a = await via_engine(engine)
        t1 = time.perf_counter()
        b = await via_pipeline(pipeline)
        t2 = time.perf_counter()
        assert a == b == N - 1
        times["engine"].append((t1 - t0) / N * 1e6)
        times["pipeline"].append((t2 - t1) / N * 1e6)
    return {k: min(v) for k, v in times.items()}


def fresh(code):
    env = dict(os.environ)
    env["PYTHONPATH"] = str(BUILD)
    t0 = time.perf_counter()
    out = subprocess.run([sys.executable, "-c", code], check=True, env=env, capture_output=True, text=True)
    return (time.perf_counter() - t0) * 1000.0, out.stdout


START = """
import asyncio, time
t0 = time.perf_counter()
from quarlo import Config, Engine
async def main():
    t1 = time.perf_counter()
    engine = Engine(Config(logging={"level": "WARNING"}))
    await engine.start()
    t2 = time.perf_counter()
    await engine.stop()
    print((t2 - t1) * 1000.0)
asyncio.run(main())
"""


def main():
    per_call = asyncio.run(run_rounds())
    added = per_call["engine"] - per_call["pipeline"]
    print(f"python {sys.version.split()[0]}; {N} calls, best of {ROUNDS} alternating rounds")
    print("peer: a hand-built Request awaited on the same PipelineExecutor (same registry, same capability)")
    print(f"  engine.run           {per_call['engine']:7.2f} us/call")
    print(f"  pipeline.execute     {per_call['pipeline']:7.2f} us/call")
    print(f"  added by run         {added:7.2f} us/call (goal <= 10)")
    samples = {"bare": [], "asyncio": [], "quarlo": []}
    codes = {"bare": "pass", "asyncio": "import asyncio", "quarlo": "import quarlo"}
    for _ in range(7):
        for name, code in codes.items():
            samples[name].append(fresh(code)[0])
    med = {k: statistics.median(v) for k, v in samples.items()}
    asyncio_ms, quarlo_ms = med["asyncio"] - med["bare"], med["quarlo"] - med["bare"]
    print(f"fresh interpreter (median of 7, bare start {med['bare']:.1f} ms subtracted):")
    print(f"  import asyncio       {asyncio_ms:7.1f} ms")
    print(f"  import quarlo        {quarlo_ms:7.1f} ms  ratio {quarlo_ms / asyncio_ms:.2f} (goal <= 1.50)")
    starts = sorted(float(fresh(START)[1].strip()) for _ in range(5))
    print(f"  Engine() + start     {starts[len(starts) // 2]:7.1f} ms (median of 5)")


if __name__ == "__main__":
    main()
