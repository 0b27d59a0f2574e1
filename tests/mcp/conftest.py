"""Real MCP servers for the MCP client tests: the npm servers and the SDK edge server of servers/."""

from __future__ import annotations

import asyncio
import json
import shutil
import socket
import subprocess
import sys
import urllib.request
from pathlib import Path
from typing import Iterator

import pytest

SERVERS = Path(__file__).parent / "servers"
MODULES = SERVERS / "node_modules" / "@modelcontextprotocol"
NODE = shutil.which("node") or "node"


def everything_command(*args: str) -> list[str]:
    return [NODE, str(MODULES / "server-everything" / "dist" / "index.js"), *args]


def memory_command() -> list[str]:
    return [NODE, str(MODULES / "server-memory" / "dist" / "index.js")]


def filesystem_command(root: Path) -> list[str]:
    return [NODE, str(MODULES / "server-filesystem" / "dist" / "index.js"), str(root)]


def edge_command(*options: str) -> list[str]:
    return [NODE, str(SERVERS / "edge_server.mjs"), "stdio", *options]


def python_server(source: str) -> list[str]:
    """A tiny line server in Python, for wire faults no SDK server produces (a hand-written reply)."""
    return [sys.executable, "-c", source]


# A JSON array of integers at and past 64 bits (19, 20 and 400 digits, negative ones) beside numbers
# that stay as they are: json.loads keeps every digit of an integer, and so must every client.
_BIG = [9223372036854775807, 9223372036854775808, -9223372036854775809, 18446744073709551616,
        -18446744073709551616, 10**399 + 7, -(10**399 + 7)]
BIG_INTEGERS = b"[" + ", ".join(map(str, _BIG)).encode() + b", 12345678901234567890.5, 1e300, -0, 7]"


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


class HttpServer:
    def __init__(self, command: list[str], port: int, env: dict[str, str] | None = None) -> None:
        import tempfile
        import time

        self.port = port
        self.url = f"http://127.0.0.1:{port}/mcp"
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=self.log, env=env)
        for _ in range(1000):
            self.log.seek(0)
            if b"listening" in self.log.read().lower():
                return
            if self.proc.poll() is not None:
                raise RuntimeError("MCP HTTP server exited before listening")
            time.sleep(0.01)
        raise RuntimeError("MCP HTTP server did not start listening")

    def stats(self) -> dict[str, int]:
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/stats", timeout=5) as r:
            return json.loads(r.read())

    def stop(self) -> None:
        self.proc.kill()
        self.proc.wait()
        self.log.close()


@pytest.fixture(scope="module")
def edge_http() -> Iterator[HttpServer]:
    port = free_port()
    server = HttpServer([NODE, str(SERVERS / "edge_server.mjs"), "http", str(port)], port)
    yield server
    server.stop()


@pytest.fixture(scope="module")
def edge_http_json() -> Iterator[HttpServer]:
    port = free_port()
    server = HttpServer([NODE, str(SERVERS / "edge_server.mjs"), "http", str(port), "json"], port)
    yield server
    server.stop()


@pytest.fixture(scope="module")
def everything_http() -> Iterator[HttpServer]:
    import os

    port = free_port()
    env = dict(os.environ, PORT=str(port))
    server = HttpServer(everything_command("streamableHttp"), port, env=env)
    yield server
    server.stop()


@pytest.fixture
async def edge():
    from quarlo.tools.mcp import MCPSession, StdioTransport

    session = MCPSession(StdioTransport(edge_command()), timeout=10.0)
    await session.initialize()
    yield session
    await session.close()


async def wait_until(predicate, rounds: int = 6000) -> None:
    """Polls a condition that an outside process makes true (its output reaching us); the bound (60 s) is only
    for a condition that never comes, and is far past what a loaded machine takes."""
    for _ in range(rounds):
        if predicate():
            return
        await asyncio.sleep(0.01)
    raise AssertionError("condition not reached")
