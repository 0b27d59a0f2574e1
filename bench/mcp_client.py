"""MCP client: 10,000 sequential tools/call of server-everything's echo tool over stdio and over
streamable HTTP, and tools/list of 5,000 tools (the SDK edge server of tests/mcp/servers) over stdio;
then tools/list of listings whose every schema bounds its integers by int64's range, as schemas made
from typed languages do (9223372036854775807 is a 19-digit integer): 5,000 tools (1.5 MB), 17,000
(5.2 MB), and 17,000 whose last tool also carries a 20-digit integer or a lone surrogate's escape.

quarlo: MCPSession over StdioTransport / HTTPTransport.
Peers, on the same servers:
- plain: the usual asyncio JSON-RPC client written without a library (stdio only): the server
  started with asyncio.create_subprocess_exec (the stream's limit raised to 8 MiB, so the 0.52 MB
  tools/list line fits), each request json.dumps'd as one line plus "\\n", written and drained, then
  lines read with readline and json.loads'd until the one with the request's id arrives (server
  messages skipped). Like MCPSession it holds one asyncio.Lock around each request and bounds each
  request with a 30 s asyncio.timeout; it raises on an error reply, on isError and on a "tools"
  member that is not a list, joins the text parts of a call result and follows nextCursor.
- SDK: the TypeScript SDK's own Client (@modelcontextprotocol/sdk 1.x, installed by scripts/setup
  in tests/mcp/servers) in Node (bench/mcp_peer/client.mjs), timing itself after a warm-up of 200
  calls, so Node's start-up is not counted.

Every side warms up with 200 calls (one listing), then checks every answer of every round: each
call's text is "Echo: m<i>", each listing holds the same 5,000 tools in the same order, and after
every round the bench compares what the sides report. Rounds alternate between the sides, the one
that goes first changing from round to round: four rounds of stdio calls and of listings, two of
HTTP calls. Every timed call counts, those that hold a garbage collection included (the collector
stays on). Figures: per-call p50 and p90 latency in microseconds (calls) and median time in
milliseconds (list), with each ratio quarlo / peer. Goals: stdio call p50 and list median at most
the plain client's (ratio <= 1.0); HTTP call p50 at most 0.75x the SDK's.

The bounded listings are read by quarlo and the plain client (both with an 8 MiB line limit), in
four alternating rounds of five listings; every round checks that both sides read the same tools
(a digest of json.dumps of the whole listing, so every integer's digits count). Besides the median
time and its ratio they report the event loop's longest step: the thread CPU time of each callback
the loop runs, with the collections inside it, and without them (time the collector spent in that
callback taken off). Goals: the 5,000-tool listing's ratio at most 1.0, and no step of quarlo's
over 11 ms net of collections in any of them (the plain client's one json.loads of the line is a
step of its own).

    python3 bench/mcp_client.py                        the whole benchmark
    python3 bench/mcp_client.py lists                  the bounded listings alone
    python3 bench/mcp_client.py calls quarlo|plain N   N stdio calls of one side, untimed (for callgrind)
    python3 bench/mcp_client.py list quarlo|plain N [OPTION...]
                                                       N stdio listings of one side, untimed; OPTIONs go
                                                       to the edge server (tools=17000 schema=int64
                                                       odd=bigint)
"""
import asyncio
import contextlib
import gc
import hashlib
import json
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from quarlo.tools.mcp import HTTPTransport, MCPSession, StdioTransport

CALLS = int(os.environ.get("MCP_BENCH_CALLS", "10000"))
WARM_CALLS = 200
LIST_TOOLS = 5000
LIST_ROUNDS = 5
ROUNDS = 4  # of the stdio calls and of the listings
HTTP_ROUNDS = 2  # a round of HTTP calls takes the SDK about a minute
HERE = pathlib.Path(__file__).parent
SERVERS = HERE.parent / "tests" / "mcp" / "servers"
MODULES = SERVERS / "node_modules" / "@modelcontextprotocol"
SDK = MODULES / "sdk"
NODE = shutil.which("node") or "node"
EVERYTHING = [NODE, str(MODULES / "server-everything" / "dist" / "index.js")]
EDGE_LIST = [NODE, str(SERVERS / "edge_server.mjs"), "stdio", f"tools={LIST_TOOLS - 10}"]
LINE_LIMIT = 8 << 20  # both sides' line limit, so the 5.2 MB listing fits
# The bounded listings: label -> the edge server's options (its ten own tools come first).
BOUNDED = {
    "list 5000 int64": ["tools=4990", "schema=int64"],
    "list 17000 int64": ["tools=16990", "schema=int64"],
    "list 17000 int64 + 20 digits": ["tools=16990", "schema=int64", "odd=bigint"],
    "list 17000 int64 + lone surrogate": ["tools=16990", "schema=int64", "odd=surrogate"],
}


class Steps:
    """The event loop's longest step: the thread CPU time of every callback the loop runs, with the
    collections inside it and without them. Installed once for both sides; `take` starts anew."""

    def __init__(self):
        self.worst = self.worst_net = 0.0
        self._in_gc = self._left_out = 0.0
        self._gc_began = None
        run = asyncio.events.Handle._run

        def on_gc(phase, info):
            if phase == "start":
                self._gc_began = time.thread_time()
            elif self._gc_began is not None:
                self._in_gc += time.thread_time() - self._gc_began
                self._gc_began = None

        def timed_run(handle):
            in_gc, left_out, t0 = self._in_gc, self._left_out, time.thread_time()
            run(handle)
            took = time.thread_time() - t0 - (self._left_out - left_out)
            self.worst = max(self.worst, took)
            self.worst_net = max(self.worst_net, took - (self._in_gc - in_gc))

        gc.callbacks.append(on_gc)
        asyncio.events.Handle._run = timed_run

    @contextlib.contextmanager
    def left_out(self):
        """The bench's own work inside a step (checking what a side read), not counted in it."""
        t0 = time.thread_time()
        try:
            yield
        finally:
            self._left_out += time.thread_time() - t0

    def take(self):
        """(longest step, longest step net of collections) in ms since the last take."""
        out = (self.worst * 1000, self.worst_net * 1000)
        self.worst = self.worst_net = 0.0
        return out


STEPS = None  # installed by main


class PlainClient:
    """A plain asyncio JSON-RPC client of one stdio MCP server (see the module's docstring)."""

    def __init__(self, proc):
        self._proc = proc
        self._lock = asyncio.Lock()
        self._id = 0

    @classmethod
    async def start(cls, command):
        proc = await asyncio.create_subprocess_exec(*command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                                    stderr=subprocess.DEVNULL, limit=LINE_LIMIT)
        client = cls(proc)
        await client.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                            "clientInfo": {"name": "plain", "version": "1"}})
        proc.stdin.write(b'{"jsonrpc": "2.0", "method": "notifications/initialized"}\n')
        await proc.stdin.drain()
        return client

    async def request(self, method, params):
        self._id += 1
        rid = self._id
        line = (json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": params}) + "\n").encode()
        stdin, stdout = self._proc.stdin, self._proc.stdout
        async with self._lock:
            async with asyncio.timeout(30.0):
                stdin.write(line)
                await stdin.drain()
                while True:
                    message = json.loads(await stdout.readline())
                    if message.get("id") == rid and "method" not in message:
                        break
        if "error" in message:
            raise RuntimeError(f"mcp error {message['error'].get('code')}: {message['error'].get('message')}")
        return message.get("result") or {}

    async def tools_call(self, name, arguments):
        result = await self.request("tools/call", {"name": name, "arguments": arguments})
        text = "".join(p.get("text", "") for p in result.get("content") or () if p.get("type") == "text")
        if result.get("isError"):
            raise RuntimeError(f"tool {name} failed: {text}")
        structured = result.get("structuredContent")
        return structured if structured is not None else text

    async def tools_list(self):
        tools, params = [], {}
        while True:
            result = await self.request("tools/list", params)
            page = result.get("tools") or []
            if not isinstance(page, list):
                raise RuntimeError("tools/list sent a 'tools' member that is not a list")
            tools += page
            cursor = result.get("nextCursor")
            if not cursor:
                return tools
            params = {"cursor": cursor}

    async def close(self):
        self._proc.stdin.close()
        self._proc.terminate()
        await self._proc.wait()


async def open_side(side, command, transport=None):
    if side == "plain":
        return await PlainClient.start(command)
    session = MCPSession(transport if transport is not None else StdioTransport(command, max_message_bytes=LINE_LIMIT))
    await session.initialize()
    return session


async def timed_calls(client, count):
    """(latencies in microseconds, [count of right answers, first, last]) of `count` echo calls."""
    try:
        for _ in range(WARM_CALLS):
            await client.tools_call("echo", {"message": "warm"})
        latencies, right, first, text = [], 0, None, None
        for i in range(count):
            t0 = time.perf_counter_ns()
            text = await client.tools_call("echo", {"message": f"m{i}"})
            latencies.append((time.perf_counter_ns() - t0) / 1000)
            right += text == f"Echo: m{i}"
            first = text if first is None else first
        return latencies, [right, first, text]
    finally:
        await client.close()


async def timed_lists(client, rounds):
    """(times in milliseconds, [tool count, first name, last name, names' total length]) of `rounds`
    listings, every one of which must give the same names."""
    try:
        await client.tools_list()
        times, seen = [], None
        for _ in range(rounds):
            t0 = time.perf_counter_ns()
            tools = await client.tools_list()
            times.append((time.perf_counter_ns() - t0) / 1e6)
            names = [t["name"] for t in tools]
            got = [len(names), names[0], names[-1], sum(map(len, names))]
            assert seen in (None, got), (seen, got)
            seen = got
        return times, seen
    finally:
        await client.close()


async def timed_bounded_lists(client, rounds):
    """(times in milliseconds, [tool count, digest of the listing's JSON], (longest step, longest
    step net of collections)) of `rounds` listings, every one of which must read the same. The
    bench's own check of each listing and the freeing of it are left out of the steps: every caller
    of either side pays for those alike."""
    try:
        warm = await client.tools_list()
        with STEPS.left_out():
            del warm
        STEPS.take()
        times, seen = [], None
        for _ in range(rounds):
            t0 = time.perf_counter_ns()
            tools = await client.tools_list()
            times.append((time.perf_counter_ns() - t0) / 1e6)
            with STEPS.left_out():
                digest = hashlib.blake2b(json.dumps(tools).encode("utf-8", "surrogatepass"), digest_size=16).hexdigest()
                got = [len(tools), digest]
                del tools  # freed here, not in the next listing's steps
            assert seen in (None, got), (seen, got)
            seen = got
        return times, seen, STEPS.take()
    finally:
        await client.close()


def bounded_rounds(options, rounds=ROUNDS):
    """Alternating rounds of the bounded listing of `options` (quarlo, plain): per side its list
    times and its longest steps; every round both read the same."""
    command = [NODE, str(SERVERS / "edge_server.mjs"), "stdio", *options]
    names = ["quarlo", "plain"]
    times = {n: [] for n in names}
    steps = {n: (0.0, 0.0) for n in names}
    for r in range(rounds):
        outputs = {}
        for name in names[r % 2:] + names[:r % 2]:
            got, outputs[name], (worst, net) = asyncio.run(timed_bounded_lists_of(name, command))
            times[name] += got
            steps[name] = (max(steps[name][0], worst), max(steps[name][1], net))
        assert outputs["quarlo"] == outputs["plain"], outputs
    return times, steps


async def timed_bounded_lists_of(side, command):
    return await timed_bounded_lists(await open_side(side, command), LIST_ROUNDS)


def sdk(*args: str) -> dict:
    out = subprocess.run([NODE, str(HERE / "mcp_peer" / "client.mjs"), str(SDK), *args], check=True,
                         capture_output=True, text=True)
    return json.loads(out.stdout)


def pct(values: list[float], q: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def http_server() -> tuple[subprocess.Popen, str]:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    log = tempfile.TemporaryFile()
    proc = subprocess.Popen([*EVERYTHING, "streamableHttp"], env=dict(os.environ, PORT=str(port)),
                            stdout=subprocess.DEVNULL, stderr=log)
    for _ in range(1000):
        log.seek(0)
        if b"listening" in log.read():
            return proc, f"http://127.0.0.1:{port}/mcp"
        time.sleep(0.01)
    raise RuntimeError("server-everything did not start")


def run_rounds(sides: dict, rounds: int = ROUNDS) -> dict[str, list[float]]:
    """Runs each side (name -> fn giving (figures, output)) once a round, in turns that rotate from
    round to round; after every round all sides must have given the same output."""
    names = list(sides)
    figures: dict[str, list[float]] = {name: [] for name in names}
    for r in range(rounds):
        outputs = {}
        for name in names[r % len(names):] + names[:r % len(names)]:
            got, outputs[name] = sides[name]()
            figures[name] += got
        assert len({json.dumps(o) for o in outputs.values()}) == 1, outputs
    return figures


def ratio_text(ours: float, theirs: float, goal: float | None) -> str:
    return f"ratio {ours / theirs:.2f}" + (f" (goal <= {goal})" if goal is not None else "")


def main() -> None:
    global STEPS
    STEPS = Steps()
    stdio_call = [*EVERYTHING, "stdio"]
    server, url = http_server()
    try:
        calls = {
            "calls stdio": run_rounds({
                "quarlo": lambda: asyncio.run(timed_calls_of("quarlo", stdio_call)),
                "plain": lambda: asyncio.run(timed_calls_of("plain", stdio_call)),
                "SDK": lambda: sdk_calls("stdio", *stdio_call),
            }),
            "calls http": run_rounds({
                "quarlo": lambda: asyncio.run(timed_calls_of("quarlo", None, HTTPTransport(url))),
                "SDK": lambda: sdk_calls("http", url),
            }, HTTP_ROUNDS),
        }
        lists = run_rounds({
            "quarlo": lambda: asyncio.run(timed_lists_of("quarlo")),
            "plain": lambda: asyncio.run(timed_lists_of("plain")),
            "SDK": sdk_lists,
        })
    finally:
        server.kill()
        server.wait()
    goals = {("calls stdio", "plain"): 1.0, ("calls http", "SDK"): 0.75, ("list 5000", "plain"): 1.0}
    for label, r in calls.items():
        q50 = pct(r["quarlo"], 0.5)
        parts = [f"quarlo p50 {q50:.0f} us p90 {pct(r['quarlo'], 0.9):.0f} us"]
        for peer in [p for p in r if p != "quarlo"]:
            p50 = pct(r[peer], 0.5)
            parts.append(f"{peer} p50 {p50:.0f} us p90 {pct(r[peer], 0.9):.0f} us, "
                         f"{ratio_text(q50, p50, goals.get((label, peer)))}")
        print(f"{label}: " + " | ".join(parts))
    q = statistics.median(lists["quarlo"])
    parts = [f"quarlo median {q:.1f} ms"]
    for peer in [p for p in lists if p != "quarlo"]:
        p = statistics.median(lists[peer])
        parts.append(f"{peer} median {p:.1f} ms, {ratio_text(q, p, goals.get(('list 5000', peer)))}")
    print("list 5000: " + " | ".join(parts))
    bounded()


def bounded() -> None:
    for label, options in BOUNDED.items():
        times, steps = bounded_rounds(options)
        q, p = statistics.median(times["quarlo"]), statistics.median(times["plain"])
        goal = 1.0 if label == "list 5000 int64" else None
        print(f"{label}: quarlo median {q:.1f} ms, longest step {steps['quarlo'][0]:.1f} ms "
              f"({steps['quarlo'][1]:.1f} ms net of collections, goal <= 11) | plain median {p:.1f} ms, "
              f"longest step {steps['plain'][0]:.1f} ms ({steps['plain'][1]:.1f} ms net), {ratio_text(q, p, goal)}")


async def timed_calls_of(side, command, transport=None):
    return await timed_calls(await open_side(side, command, transport), CALLS)


async def timed_lists_of(side):
    return await timed_lists(await open_side(side, EDGE_LIST), LIST_ROUNDS)


def sdk_calls(*args: str):
    got = sdk("calls", str(CALLS), *args)
    return got["latencies_us"], [got["right"], got["first"], got["last"]]


def sdk_lists():
    got = sdk("list", str(LIST_ROUNDS), "stdio", *EDGE_LIST)
    return got["times_ms"], got["output"]


async def untimed(what, side, count, options):
    if what == "calls":
        client = await open_side(side, [*EVERYTHING, "stdio"])
        try:
            for i in range(count):
                await client.tools_call("echo", {"message": f"m{i}"})
        finally:
            await client.close()
    else:
        command = [NODE, str(SERVERS / "edge_server.mjs"), "stdio", *(options or EDGE_LIST[3:])]
        client = await open_side(side, command)
        try:
            for _ in range(count):
                assert await client.tools_list()
        finally:
            await client.close()


if __name__ == "__main__":
    if len(sys.argv) >= 4:
        asyncio.run(untimed(sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]))
    elif sys.argv[1:] == ["lists"]:
        STEPS = Steps()
        bounded()
    else:
        sys.exit(main())
