"""A call in flight when its session (or client, or transport) is closed fails as closed by this client, never as a
fault of the server: not the line the close cut short, not the signal the close sent, not the transport it stopped."""

from __future__ import annotations

import asyncio
import os
import sys
import textwrap

import pytest

from quarlo.mcp import MCPClient
from quarlo.mcp import MCPError as LegacyMCPError
from quarlo.mcp import StdioTransport as LegacyTransport
from quarlo.tools.mcp import HTTPTransport, MCPError, MCPSession, StdioTransport

from .conftest import python_server, wait_until

# Answers the handshake, then meets the next request as `mode` says and creates the file `mark` once it has
# written all it writes before the close; then it waits for the close's signal.
SERVER = textwrap.dedent(r"""
    import json, os, signal, sys
    mode, mark = sys.argv[1], sys.argv[2]
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    out = sys.stdout.buffer
    def send(obj):
        out.write(json.dumps(obj).encode() + b"\n")
        out.flush()
    def head(i):
        return b'{"jsonrpc": "2.0", "id": %d, "result": {"content": [{"type": "text", "text": "' % i
    for line in sys.stdin.buffer:
        msg = json.loads(line)
        i = msg.get("id")
        if i is None:
            continue
        if msg["method"] == "initialize" and mode != "mute":
            send({"jsonrpc": "2.0", "id": i, "result": {"protocolVersion": msg["params"]["protocolVersion"],
                                                         "capabilities": {}}})
            continue
        if mode == "writing":  # a long reply, written up to its middle (past what the pipe holds)
            out.write(head(i) + b"x" * 300_000)
            out.flush()
        elif mode == "notifying":  # notifications the client reads through, then the start of the reply
            for _ in range(3000):
                send({"jsonrpc": "2.0", "method": "notifications/message", "params": {"data": "n" * 100}})
            out.write(head(i))
            out.flush()
        elif mode == "asking":  # a request of the server's own, then the start of the reply
            send({"jsonrpc": "2.0", "id": "server-1", "method": "ping"})
            out.write(head(i))
            out.flush()
        elif mode == "dying":  # the close's signal makes it write the start of the reply and exit 0
            def die(*_):
                out.write(head(i) + b"x" * 1000)
                out.flush()
                os._exit(0)
            signal.signal(signal.SIGTERM, die)
        open(mark, "w").close()
        while True:
            signal.pause()
""")

MODES = ["writing", "notifying", "asking", "silent", "dying"]


def _server(mode: str, mark) -> list[str]:
    return python_server(SERVER) + [mode, str(mark)]


CALLS = {"tools_call": ("t", {}), "tools_list": (), "ping": ()}


@pytest.mark.parametrize("op", list(CALLS))
@pytest.mark.parametrize("mode", MODES)
async def test_session_requests_in_flight_fail_as_closed_by_the_session(tmp_path, mode, op) -> None:
    mark = tmp_path / "mark"
    session = MCPSession(StdioTransport(_server(mode, mark)), timeout=30.0)
    await session.initialize()
    call = asyncio.ensure_future(getattr(session, op)(*CALLS[op]))
    queued = asyncio.ensure_future(session.tools_call("queued", {}))  # waits for the session's lock
    await wait_until(mark.exists)
    await session.close()
    for task, words in ((call, f"'{'tools/call' if op == 'tools_call' else op.replace('_', '/')}' (id 2)"),
                        (queued, "'tools/call' (id 3)")):
        with pytest.raises(MCPError) as err:
            await asyncio.wait_for(task, 20)
        assert err.value.message == f"mcp server closed stdout: the session was closed while request {words} was in flight"
        assert err.value.retryable is False
    # A request made after the close meets the closed transport, as before.
    with pytest.raises(MCPError, match="^stdio transport not started$"):
        await session.ping()


LEGACY_CALLS = {"call_tool": ("t", {}), "list_tools": ()}


@pytest.mark.parametrize("op", list(LEGACY_CALLS))
@pytest.mark.parametrize("mode", MODES)
async def test_legacy_calls_in_flight_fail_as_closed_by_the_client(tmp_path, mode, op) -> None:
    mark = tmp_path / "mark"
    command = _server(mode, mark)
    client = MCPClient(LegacyTransport(command[0], command[1:]))
    await client.start()
    await client.initialize()
    async def timed():  # under the caller's own time-out, which the close comes long before
        async with asyncio.timeout(30):
            return await getattr(client, op)(*LEGACY_CALLS[op])

    call = asyncio.ensure_future(timed())
    queued = asyncio.ensure_future(client.call_tool("queued", {}))
    await wait_until(mark.exists)
    await client.close()
    method = "tools/call" if op == "call_tool" else "tools/list"
    for task, words in ((call, f"'{method}' (id 2)"), (queued, "'tools/call' (id 3)")):
        with pytest.raises(LegacyMCPError) as err:
            await asyncio.wait_for(task, 20)
        assert err.value.code is None
        assert str(err.value) == ("MCP error None: MCP server closed the connection (EOF): the client was closed "
                                  f"while request {words} was in flight")


@pytest.mark.parametrize("legacy", [False, True], ids=["current", "legacy"])
async def test_a_receive_its_own_transport_closes_is_told_so(tmp_path, legacy) -> None:
    mark = tmp_path / "mark"
    command = _server("writing", mark)
    transport = LegacyTransport(command[0], command[1:]) if legacy else StdioTransport(command)
    await transport.start()
    await transport.send({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "x"}})
    assert (await transport.receive())["id"] == 1
    await transport.send({"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {}})
    receive = asyncio.ensure_future(transport.receive())
    await wait_until(mark.exists)
    await transport.close()
    error = LegacyMCPError if legacy else MCPError
    with pytest.raises(error) as err:
        await asyncio.wait_for(receive, 20)
    head = "MCP server closed the connection (EOF)" if legacy else "mcp server closed stdout"
    assert err.value.message == f"{head}: the transport was closed (close() stopped the server) while this waited"


@pytest.mark.parametrize("legacy", [False, True], ids=["current", "legacy"])
async def test_a_handshake_in_flight_fails_as_closed(tmp_path, legacy) -> None:
    # The server never answers "initialize": the handshake (the session's own, or the one the older client's
    # first listing makes) is in flight when the close comes.
    mark = tmp_path / "mark"
    command = _server("mute", mark)
    if legacy:
        client = MCPClient(LegacyTransport(command[0], command[1:]))
        await client.start()
        call, close, error = asyncio.ensure_future(client.list_tools()), client.close, LegacyMCPError
        expected = ("MCP error None: MCP server closed the connection (EOF): the client was closed while request "
                    "'initialize' (id 1) was in flight")
    else:
        session = MCPSession(StdioTransport(command), timeout=30.0)
        call, close, error = asyncio.ensure_future(session.initialize()), session.close, MCPError
        expected = "mcp server closed stdout: the session was closed while request 'initialize' (id 1) was in flight"
    await wait_until(mark.exists)
    await close()
    with pytest.raises(error) as err:
        await asyncio.wait_for(call, 20)
    assert str(err.value) == expected


def _log(http) -> bytes:
    fd = http.log.fileno()
    return os.pread(fd, os.fstat(fd).st_size, 0)


@pytest.mark.parametrize("server", ["edge_http", "edge_http_json"])
async def test_http_request_in_flight_fails_as_closed_by_the_session(server, request) -> None:
    http = request.getfixturevalue(server)
    session = MCPSession(HTTPTransport(http.url), timeout=10.0)
    await session.initialize()
    tag = f"closed-under-{server}"
    call = asyncio.ensure_future(session.tools_call("slow", {"ms": 60_000, "note": True, "tag": tag}))
    await wait_until(lambda: f"slow {tag} began".encode() in _log(http))
    await session.close()
    with pytest.raises(MCPError) as err:
        await asyncio.wait_for(call, 20)
    assert err.value.message == "mcp session closed while request 'tools/call' (id 2) was in flight"
    assert err.value.retryable is False
    assert err.value.__cause__.message.startswith("mcp http transport closed while the request was in flight")


async def test_http_receive_waiting_when_the_session_closes_fails_as_closed(caplog) -> None:
    # A stand-in server on loopback whose answer to a tools/call holds a notification and never the reply: the
    # session waits in receive for a reply no POST will bring when the close comes.
    import json
    import logging

    writers = []

    async def serve(reader, writer) -> None:
        writers.append(writer)
        try:
            while True:
                head = (await reader.readuntil(b"\r\n\r\n")).decode("latin-1").split("\r\n")
                length = next((int(h.split(":", 1)[1]) for h in head[1:] if h.lower().startswith("content-length:")), 0)
                body = json.loads(await reader.readexactly(length)) if length else {}
                status, kind, extra, out = 200, "application/json", "", b""
                if head[0].startswith("DELETE") or "id" not in body:
                    status = 202 if "id" not in body else 200
                elif body["method"] == "initialize":
                    extra = "Mcp-Session-Id: s1\r\n"
                    out = json.dumps({"jsonrpc": "2.0", "id": body["id"], "result": {"protocolVersion": "2025-06-18"}})
                    out = out.encode()
                else:
                    kind = "text/event-stream"
                    note = {"jsonrpc": "2.0", "method": "notifications/message", "params": {"data": "working"}}
                    out = b"data: " + json.dumps(note).encode() + b"\n\n"
                writer.write(f"HTTP/1.1 {status} OK\r\nContent-Type: {kind}\r\n{extra}Content-Length: {len(out)}\r\n\r\n"
                             .encode() + out)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            writer.close()

    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    skipped = asyncio.Event()

    class Skipped(logging.Handler):
        def emit(self, record: logging.LogRecord) -> None:
            if record.getMessage().startswith("skipping mcp server notification"):
                skipped.set()

    handler = Skipped(logging.DEBUG)
    logger = logging.getLogger("quarlo.tools.mcp.session")
    logger.addHandler(handler)
    caplog.set_level(logging.DEBUG, logger="quarlo.tools.mcp.session")
    try:
        session = MCPSession(HTTPTransport(f"http://127.0.0.1:{port}/mcp"), timeout=10.0)
        await session.initialize()
        call = asyncio.ensure_future(session.tools_call("t", {}))
        await asyncio.wait_for(skipped.wait(), 20)
        await session.close()
        with pytest.raises(MCPError) as err:
            await asyncio.wait_for(call, 20)
        assert err.value.message == "mcp session closed while request 'tools/call' (id 2) was in flight"
    finally:
        logger.removeHandler(handler)
        server.close()
        for writer in writers:
            writer.close()
        await server.wait_closed()
