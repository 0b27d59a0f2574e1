"""Every loop of the MCP clients over a server's data (tools, content parts, messages, pages, standard-error
lines) steps aside for the event loop a stretch at a time: each item it looks at moves the package's clock a
tenth of a millisecond, and a ticker task counts the passes of the loop in between."""

from __future__ import annotations

import asyncio
import logging

import pytest

from quarlo.core.types import ToolCall
from quarlo.interfaces.ai.mcp import MCPServer
from quarlo.mcp import MCPToolProvider as LegacyProvider
from quarlo.tools.mcp import MCPSession, MCPToolProvider, StdioTransport

from .conftest import python_server, wait_until

N = 3000


class Touch:
    """Moves the clock and notes its index each time it is looked at."""

    clock = None
    log: list = []

    @classmethod
    def note(cls, index) -> None:
        cls.clock.advance(0.0001)
        cls.log.append(index)


class TouchedText:
    def __init__(self, index):
        self.index = index

    def __str__(self):
        Touch.note(self.index)
        return "x"


class TouchedDict(dict):
    def __init__(self, index, **members):
        super().__init__(**members)
        self.index = index

    def get(self, key, default=None):
        Touch.note(self.index)
        return super().get(key, default)

    def __getitem__(self, key):
        Touch.note(self.index)
        return super().__getitem__(key)


class Scripted:
    """A transport of the caller's own: `answer(sent)` gives the messages that follow each request,
    handed over by `receive` without a wait between them; each receive is looked at as one item."""

    def __init__(self, answer):
        self.answer, self.pending, self.received = answer, [], 0

    async def start(self):
        pass

    async def send(self, message):
        if "id" in message:
            self.pending.extend(self.answer(message))

    async def receive(self):
        Touch.note(self.received)
        self.received += 1
        return self.pending.pop(0)

    async def close(self):
        pass


def _reply(sent, result):
    if sent["method"] == "initialize":
        return [{"jsonrpc": "2.0", "id": sent["id"], "result": {"protocolVersion": "2025-06-18"}}]
    return [{"jsonrpc": "2.0", "id": sent["id"], "result": result(sent)}]


async def _session(answer) -> MCPSession:
    session = MCPSession(Scripted(answer))
    await session.initialize()
    Touch.log.clear()
    session._transport.received = 0
    return session


async def content_parts():
    parts = [{"type": "text", "text": TouchedText(i)} for i in range(N)]
    session = await _session(lambda sent: _reply(sent, lambda _: {"content": parts}))
    assert await session.tools_call("t", {}) == "x" * N


async def notifications_before_the_reply():
    def answer(sent):
        if sent["method"] == "initialize":
            return _reply(sent, None)
        notes = [{"jsonrpc": "2.0", "method": "notifications/progress"} for _ in range(N - 1)]
        return notes + [{"jsonrpc": "2.0", "id": sent["id"], "result": {"content": []}}]

    session = await _session(answer)
    assert await session.tools_call("t", {}) == ""


async def tools_list_pages():
    def page(sent):
        n = int(sent["params"].get("cursor", "0"))
        return {"tools": [{"name": f"t{n}"}], **({"nextCursor": str(n + 1)} if n + 1 < 300 else {})}

    session = await _session(lambda sent: _reply(sent, page))
    assert [t["name"] for t in await session.tools_list()] == [f"t{n}" for n in range(300)]


class Listed(MCPServer):
    def __init__(self, tools, result=None):
        self.tools, self.result = tools, result

    async def list_tools(self):
        return self.tools

    async def call_tool(self, name, arguments):
        return self.result


async def older_provider_listing():
    tools = [TouchedDict(i, name=f"t{i}", description="d", inputSchema={"type": "object"}) for i in range(N)]
    provider = LegacyProvider(Listed(tools))
    assert len(await provider.list_tools()) == N


async def older_provider_content():
    parts = [TouchedDict(i, type="text", text="x") for i in range(N)]
    provider = LegacyProvider(Listed([{"name": "t"}], {"content": parts}))
    assert await provider.execute(ToolCall(id="c", name="t", arguments={}), None) == "\n".join("x" * N)


CASES = [content_parts, notifications_before_the_reply, tools_list_pages, older_provider_listing,
         older_provider_content]


@pytest.mark.parametrize("case", CASES, ids=[c.__name__ for c in CASES])
async def test_loops_over_a_servers_data_step_aside(case, clock) -> None:
    Touch.clock, Touch.log = clock, []

    async def ticks():
        while True:
            Touch.log.append("tick")
            await asyncio.sleep(0)

    ticker = asyncio.ensure_future(ticks())
    await asyncio.sleep(0)
    try:
        await case()
    finally:
        ticker.cancel()
    looked = [n for n in Touch.log if n != "tick"]
    assert len(looked) >= 300
    stretches = [len(set(s.split())) for s in " ".join(map(str, Touch.log)).split("tick")]
    assert max(stretches) <= 64  # the items looked at in one step (an item may be looked at more than once)


async def test_a_burst_of_standard_error_lines_is_logged_a_stretch_at_a_time(clock, caplog) -> None:
    log = []

    class Noting(logging.Handler):
        def emit(self, record):
            clock.advance(0.0001)
            log.append(record.getMessage())

    handler = Noting(logging.DEBUG)
    logger = logging.getLogger("quarlo.tools.mcp.transport")
    logger.addHandler(handler)
    caplog.set_level(logging.DEBUG, logger="quarlo.tools.mcp.transport")
    # 3,000 short lines in one write: one read of the pipe takes them all.
    transport = StdioTransport(python_server("import sys; sys.stderr.write('e\\n' * 3000); sys.stderr.flush(); "
                                             "sys.stdin.read()"))

    async def ticks():
        while True:
            log.append("tick")
            await asyncio.sleep(0)

    ticker = asyncio.ensure_future(ticks())
    try:
        await transport.start()
        await wait_until(lambda: log.count("mcp server stderr: e") == 3000)
    finally:
        ticker.cancel()
        logger.removeHandler(handler)
        await transport.close()
    stretches = [len(s.split("\x00")) for s in "\x00".join(m for m in log).split("tick") if s.strip("\x00")]
    assert max(stretches) <= 64


class Freed:
    """Notes its index (and moves the clock) as it is freed."""

    def __init__(self, index):
        self.index = index

    def __del__(self):
        Touch.note(f"f{self.index}")


async def test_a_refresh_lets_go_of_the_listing_it_replaces_over_several_passes(clock) -> None:
    Touch.clock, Touch.log = clock, []
    listings = iter([lambda: [{"name": f"t{i}", "meta": Freed(i)} for i in range(N)],
                     lambda: [{"name": f"t{i}"} for i in range(N)]])
    session = await _session(lambda sent: _reply(sent, lambda _: {"tools": next(listings)()}))
    provider = MCPToolProvider(session, name="srv")
    assert len(await provider.refresh()) == N

    async def ticks():
        while True:
            Touch.log.append("tick")
            await asyncio.sleep(0)

    ticker = asyncio.ensure_future(ticks())
    await asyncio.sleep(0)
    try:
        assert len(await provider.refresh()) == N
        for _ in range(100000):  # the drop runs in a task of its own, a slice a pass
            if sum(str(n).startswith("f") for n in Touch.log) == N:
                break
            await asyncio.sleep(0)
    finally:
        ticker.cancel()
    freed = [s.split() for s in " ".join(map(str, Touch.log)).split("tick")]
    # The listing replaced is let go over several passes of the loop, not in the refresh's own step.
    assert sum(1 for s in freed if any(n.startswith("f") for n in s)) >= 3
