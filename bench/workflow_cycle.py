"""A cycle of nodes that never suspends, on the runtime's default in-memory checkpoint store.

Runs a two-node cycle (start -> a -> b -> a, Python executors that return at once) under a default
WorkflowRuntime (its own in-memory store, its 600 s time-out) for SECONDS of wall-clock time, with
the cyclic collector on and then off, each in a fresh child process. A 1 ms ticker on the same loop
records how late each tick wakes (loop lag); RSS is read from /proc before and after. Printed per
mode: visits per second, loop lag p50 / p99 / max, RSS growth per second, the checkpoints held and
the run's end (the run is cancelled at the end of the window unless it ended first).
Targets: loop lag p99 <= 20 ms and max <= 50 ms with the collector on; RSS growth <= 20 MB/s.
"""
import asyncio
import gc
import json
import os
import subprocess
import sys
import time

SECONDS = float(os.environ.get("SECONDS_", "3"))


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6


async def child(collector):
    from quarlo.runtime.workflow.contracts import (EdgeDefinition, NodeDefinition, NodeOutput,
                                                   WorkflowDefinition, WorkflowRequest)
    from quarlo.runtime.workflow.engine import WorkflowEngine
    from quarlo.runtime.workflow.runtime import WorkflowRuntime

    class Spin:
        node_type = "spin"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            return NodeOutput(node.name, True, {"n": context.extensions.get("_visits", {}).get(node.name, 0)})

    if not collector:
        gc.disable()
    rt = WorkflowRuntime(engine=WorkflowEngine({"spin": Spin()}))
    nodes = [NodeDefinition(n, "spin", max_visits=10**9) for n in ("start", "a", "b")]
    edges = [EdgeDefinition("start", "a"), EdgeDefinition("a", "b"), EdgeDefinition("b", "a")]
    await rt.register_workflow(WorkflowDefinition("cycle", "1", "", nodes, edges))
    lags = []
    stop = False

    async def ticker():
        while not stop:
            t = time.perf_counter()
            await asyncio.sleep(0.001)
            lags.append((time.perf_counter() - t - 0.001) * 1000)

    tick = asyncio.ensure_future(ticker())
    await asyncio.sleep(0.05)
    rss0 = rss_mb()
    start = time.perf_counter()
    run = asyncio.ensure_future(rt.execute(WorkflowRequest("cycle", metadata={"workflow_id": "c"})))
    ended = "cancelled at the end of the window"
    try:
        result = await asyncio.wait_for(asyncio.shield(run), SECONDS)
        ended = f"{result.status.value} {result.error.code if result.error else ''}".strip()
    except asyncio.TimeoutError:
        run.cancel()
        try:
            await run
        except asyncio.CancelledError:
            pass
    except Exception as e:  # the store's bound
        ended = f"raised {type(e).__name__}: {str(e)[:160]}"
    elapsed = time.perf_counter() - start
    rss1 = rss_mb()
    stop = True
    await tick
    lags.sort()
    visits = sum(rt._instances["c"].visits.values())
    held = len(await rt._checkpoint_manager.list_checkpoints("c"))
    print(json.dumps({"collector": collector, "seconds": round(elapsed, 2), "visits_per_s": round(visits / elapsed),
                      "lag_p50_ms": round(lags[len(lags) // 2], 2), "lag_p99_ms": round(lags[int(len(lags) * .99)], 2),
                      "lag_max_ms": round(lags[-1], 2), "rss_mb_per_s": round((rss1 - rss0) / elapsed, 1),
                      "checkpoints": held, "ended": ended}))


def main():
    if len(sys.argv) > 1:
        asyncio.run(child(sys.argv[1] == "on"))
        return
    for mode in ("on", "off"):
        out = subprocess.run([sys.executable, __file__, mode], capture_output=True, text=True, env=os.environ)
        print(out.stdout.strip() or out.stderr[-2000:])


if __name__ == "__main__":
    main()
