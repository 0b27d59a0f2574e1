"""MCP client over stdio: the event loop's longest step while one very long line is read, a tools/call
answer whose structuredContent holds 3,000,000 integers (a 30 MB line, 28.6 MiB) or 5,000,000
(a 50 MB line), from a line server in Python that writes each answer with one write.

quarlo: MCPSession over StdioTransport (max_message_bytes 64 MiB).
Peer: the plain asyncio client of bench/mcp_client.py (readline and json.loads of each line, its
stream's limit raised to 64 MiB), on the same server: the usual way to speak MCP without a library.

Cases, each in a process of its own (so "first" is the first long line the process reads):
- first: one call.
- later: one call untimed, then three calls.
- cancelled mid-line: one call cancelled 30 ms after it began, while its line arrives; then the
  loop watched for 1.2 s, then one more call, which must read the right answer (the late answer
  of the cancelled call comes first and is dropped).
- cancelled mid-build: the same, the call cancelled once the process holds a million more blocks
  (quarlo: while it builds the answer's values; the peer's json.loads is one step, so its call
  runs to its end and is not cut).

Every run checks what it read (the count, the first and last integers and their sum) and every
round checks that both sides read the same. Rounds alternate between the sides, the one that goes
first changing from round to round. Figures per side and case: the longest step of the loop as
the thread CPU time of one callback (with the collections inside it, and without them), its wall
time, and for the cancelled case the blocks (sys.getallocatedblocks) still held above the count
before the call 1.2 s after the cancellation, and how many calls were cut before their end. The
bench's own check of an answer and the freeing of it are left out of the steps: every caller pays
for those alike. Goal: no step of quarlo's over 2.5 ms in any case.

    python3 bench/mcp_long_lines.py                           the whole benchmark
    python3 bench/mcp_long_lines.py one quarlo|plain ITEMS CASE   one run, printed as JSON
"""
import asyncio
import contextlib
import gc
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mcp_client  # noqa: E402
from mcp_client import PlainClient  # noqa: E402

from quarlo.tools.mcp import MCPSession, StdioTransport  # noqa: E402

SIZES = {"30 MB": 3_000_000, "50 MB": 5_000_000}
CASES = ["first", "later", "cancelled mid-line", "cancelled mid-build"]
ROUNDS = int(os.environ.get("MCP_BENCH_ROUNDS", "4"))
LIMIT = 64 << 20
BASE = 10_000_000  # every integer has eight digits: ten bytes an item with ", "
WATCH_SECONDS = 1.2
SHOW_STEPS = os.environ.get("MCP_BENCH_SHOW_STEPS") == "1"  # each step over 2 ms to stderr

SERVER = r"""
import json, sys
bodies = {}
for raw in sys.stdin.buffer:
    msg = json.loads(raw)
    if "id" not in msg:
        continue
    head = b'{"jsonrpc": "2.0", "id": ' + json.dumps(msg["id"]).encode() + b', "result": '
    if msg["method"] == "initialize":
        body = json.dumps({"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                           "serverInfo": {"name": "long-lines", "version": "1"}}).encode()
    else:
        n = msg["params"]["arguments"]["items"]
        if n not in bodies:
            bodies[n] = json.dumps({"content": [], "structuredContent": {"values": list(range(%d, %d + n))}}).encode()
        body = bodies[n]
    sys.stdout.buffer.write(head + body + b"}\n")
    sys.stdout.buffer.flush()
""" % (BASE, BASE)
COMMAND = [sys.executable, "-c", SERVER]


def expected(items):
    return [items, BASE, BASE + items - 1, items * BASE + items * (items - 1) // 2]


async def open_side(side):
    if side == "plain":
        old = mcp_client.LINE_LIMIT
        mcp_client.LINE_LIMIT = LIMIT
        try:
            return await PlainClient.start(COMMAND)
        finally:
            mcp_client.LINE_LIMIT = old
    session = MCPSession(StdioTransport(COMMAND, max_message_bytes=LIMIT), timeout=120.0)
    await session.initialize()
    return session


async def checked_call(client, steps, items):
    """One call; what it read, checked and let go outside the steps."""
    result = await client.tools_call("big", {"items": items})
    with steps.left_out():
        values = result["values"]
        got = [len(values), values[0], values[-1], sum(values)]
        del values, result
        gc.collect()
    assert got == expected(items), got
    return got


class WallSteps:
    """The loop's longest step as bench/mcp_client.py's Steps takes it (the thread CPU time of each
    callback, with the collections inside it and without them), and its wall time besides; the
    bench's own work inside a step (`left_out`) is taken off all three."""

    def __init__(self):
        self.worst = self.worst_net = self.worst_wall = 0.0
        self._in_gc = self._left_cpu = self._left_wall = 0.0
        self._gc_began = None
        run = asyncio.events.Handle._run

        def on_gc(phase, info):
            if phase == "start":
                self._gc_began = time.thread_time()
            elif self._gc_began is not None:
                self._in_gc += time.thread_time() - self._gc_began
                self._gc_began = None

        def timed_run(handle):
            in_gc, left_cpu, left_wall = self._in_gc, self._left_cpu, self._left_wall
            t0, w0 = time.thread_time(), time.perf_counter()
            run(handle)
            took = time.thread_time() - t0 - (self._left_cpu - left_cpu)
            wall = time.perf_counter() - w0 - (self._left_wall - left_wall)
            self.worst_wall = max(self.worst_wall, wall)
            if SHOW_STEPS and took > 0.002:
                print(f"step of {took * 1000:.1f} ms (wall {wall * 1000:.1f}) at {w0:.6f}: {handle}", file=sys.stderr)
            self.worst = max(self.worst, took)
            self.worst_net = max(self.worst_net, took - (self._in_gc - in_gc))

        gc.callbacks.append(on_gc)
        asyncio.events.Handle._run = timed_run

    @contextlib.contextmanager
    def left_out(self):
        t0, w0 = time.thread_time(), time.perf_counter()
        in_gc = self._in_gc
        try:
            yield
        finally:
            self._left_cpu += time.thread_time() - t0
            self._left_wall += time.perf_counter() - w0
            self._in_gc = in_gc  # a collection the bench ran itself is left out already

    def take(self):
        out = (self.worst * 1000, self.worst_net * 1000, self.worst_wall * 1000)
        self.worst = self.worst_net = self.worst_wall = 0.0
        return out


async def cancelled_call(client, steps, items, mid_build):
    """(cut, blocks held 1.2 s after the cancellation above the count before the call)."""
    with steps.left_out():
        gc.collect()
        base = sys.getallocatedblocks()
    task = asyncio.ensure_future(client.tools_call("big", {"items": items}))
    began = time.perf_counter()
    while not task.done():
        if (sys.getallocatedblocks() - base >= 1_000_000 if mid_build else time.perf_counter() - began >= 0.030):
            break
        await asyncio.sleep(0)
    cut = not task.done()
    task.cancel()
    try:
        result = await task
    except asyncio.CancelledError:
        result = None
    with steps.left_out():
        del result, task  # a call that ran to its end holds its answer
    end = time.perf_counter() + WATCH_SECONDS
    while time.perf_counter() < end:
        await asyncio.sleep(0.001)
    held = sys.getallocatedblocks() - base
    return cut, held


async def one(side, items, case):
    client = await open_side(side)
    steps = WallSteps()
    try:
        cut = held = None
        if case == "later":
            await checked_call(client, steps, items)
        await asyncio.sleep(0)  # ends the step that runs on from the last call
        steps.take()
        if case.startswith("cancelled"):
            cut, held = await cancelled_call(client, steps, items, case.endswith("build"))
            got = await checked_call(client, steps, items)
        else:
            for _ in range(3 if case == "later" else 1):
                got = await checked_call(client, steps, items)
        await asyncio.sleep(0)
        cpu, net, wall = steps.take()
    finally:
        await client.close()
    return {"output": got, "cpu": cpu, "net": net, "wall": wall, "cut": cut, "held": held}


def run_one(side, items, case):
    out = subprocess.run([sys.executable, __file__, "one", side, str(items), case], check=True, capture_output=True,
                         text=True)
    return json.loads(out.stdout)


def main():
    names = ["quarlo", "plain"]
    for label, items in SIZES.items():
        for case in CASES:
            runs = {n: [] for n in names}
            for r in range(ROUNDS):
                outputs = {}
                for name in names[r % 2:] + names[:r % 2]:
                    got = run_one(name, items, case)
                    outputs[name] = got["output"]
                    runs[name].append(got)
                assert outputs["quarlo"] == outputs["plain"], outputs
            parts = []
            for name in names:
                rs = runs[name]
                text = (f"{name} longest step {max(r['cpu'] for r in rs):.1f} ms "
                        f"({max(r['net'] for r in rs):.1f} net of collections, wall {max(r['wall'] for r in rs):.1f})")
                if case.startswith("cancelled"):
                    text += (f", {sum(bool(r['cut']) for r in rs)}/{len(rs)} cut, blocks held after "
                             f"{WATCH_SECONDS} s: median {statistics.median(r['held'] for r in rs):,.0f} "
                             f"max {max(r['held'] for r in rs):,}")
                parts.append(text)
            goal = " (goal for quarlo <= 2.5)"
            print(f"{label} {case}: " + " | ".join(parts) + goal, flush=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["one"]:
        print(json.dumps(asyncio.run(one(sys.argv[2], int(sys.argv[3]), sys.argv[4]))))
    else:
        main()
