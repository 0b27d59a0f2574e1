"""MCP client: 10,000 sequential tools/call of server-everything's echo tool over stdio and over
streamable HTTP, and tools/list of 5,000 tools (the SDK edge server of tests/mcp/servers) over stdio.

quarlo: MCPSession over StdioTransport / HTTPTransport.
Peer: the TypeScript SDK's own Client (@modelcontextprotocol/sdk 1.x, installed by scripts/setup in
tests/mcp/servers) on the same servers, in Node, timing itself after a warm-up of 200 calls, so
Node's start-up is not counted. Both sides check the first answer ("Echo: m0") and the tool count.

Rounds alternate between quarlo and the peer. Figures: per-call p50 and p90 latency in microseconds
(calls) and median time in milliseconds (list). Goals: call p50 at most 0.75x the peer's, list at
most 0.5x the peer's time.
"""
import asyncio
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
LIST_TOOLS = 5000
LIST_ROUNDS = 5
ROUNDS = 2
HERE = pathlib.Path(__file__).parent
SERVERS = HERE.parent / "tests" / "mcp" / "servers"
MODULES = SERVERS / "node_modules" / "@modelcontextprotocol"
SDK = MODULES / "sdk"
NODE = shutil.which("node") or "node"
EVERYTHING = [NODE, str(MODULES / "server-everything" / "dist" / "index.js")]
EDGE_LIST = [NODE, str(SERVERS / "edge_server.mjs"), "stdio", f"tools={LIST_TOOLS - 10}"]


def peer(*args: str) -> dict:
    out = subprocess.run([NODE, str(HERE / "mcp_peer" / "client.mjs"), str(SDK), *args], check=True,
                         capture_output=True, text=True)
    return json.loads(out.stdout)


async def quarlo_calls(transport) -> list[float]:
    session = MCPSession(transport)
    await session.initialize()
    try:
        for _ in range(200):
            await session.tools_call("echo", {"message": "warm"})
        latencies = []
        for i in range(CALLS):
            t0 = time.perf_counter_ns()
            text = await session.tools_call("echo", {"message": f"m{i}"})
            latencies.append((time.perf_counter_ns() - t0) / 1000)
            if i == 0:
                assert text == "Echo: m0", text
        return latencies
    finally:
        await session.close()


async def quarlo_list() -> list[float]:
    session = MCPSession(StdioTransport(EDGE_LIST))
    await session.initialize()
    try:
        await session.tools_list()
        times = []
        for _ in range(LIST_ROUNDS):
            t0 = time.perf_counter_ns()
            tools = await session.tools_list()
            times.append((time.perf_counter_ns() - t0) / 1e6)
            assert len(tools) == LIST_TOOLS, len(tools)
        return times
    finally:
        await session.close()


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


def main() -> None:
    server, url = http_server()
    try:
        results: dict[str, dict[str, list[float]]] = {}
        for label, make, peer_args in [
            ("calls stdio", lambda: StdioTransport([*EVERYTHING, "stdio"]), ["stdio", *EVERYTHING, "stdio"]),
            ("calls http", lambda: HTTPTransport(url), ["http", url]),
        ]:
            ours, theirs = [], []
            for _ in range(ROUNDS):
                ours += asyncio.run(quarlo_calls(make()))
                got = peer("calls", str(CALLS), *peer_args)
                assert got["first"] == "Echo: m0"
                theirs += got["latencies_us"]
            results[label] = {"quarlo": ours, "peer": theirs}
        ours, theirs = [], []
        for _ in range(ROUNDS):
            ours += asyncio.run(quarlo_list())
            got = peer("list", str(LIST_ROUNDS), "stdio", *EDGE_LIST)
            assert got["tools"] == LIST_TOOLS
            theirs += got["times_ms"]
        results["list 5000"] = {"quarlo": ours, "peer": theirs}
    finally:
        server.kill()
        server.wait()
    for label, r in results.items():
        if label.startswith("calls"):
            q50, p50 = pct(r["quarlo"], 0.5), pct(r["peer"], 0.5)
            print(f"{label}: quarlo p50 {q50:.0f} us p90 {pct(r['quarlo'], 0.9):.0f} us | peer p50 {p50:.0f} us "
                  f"p90 {pct(r['peer'], 0.9):.0f} us | ratio p50 {q50 / p50:.2f} (goal <= 0.75)")
        else:
            q, p = statistics.median(r["quarlo"]), statistics.median(r["peer"])
            print(f"{label}: quarlo median {q:.1f} ms | peer median {p:.1f} ms | ratio {q / p:.2f} (goal <= 0.5)")


if __name__ == "__main__":
    sys.exit(main())
