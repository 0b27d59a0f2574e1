"""What both MCP clients make of a message that is not the answer they wait for: a peer that echoes
what it is sent, the server's own requests and notifications, an answer with no outcome; and the
stdio transports' reading of lines that arrive in pieces or run past the limit."""

from __future__ import annotations

import asyncio
import http.server
import json
import logging
import shutil

import pytest

import quarlo.mcp
from quarlo.mcp import MCPClient, MCPTransport
from quarlo.tools.mcp import HTTPTransport, MCPError, MCPSession, StdioTransport

from .conftest import python_server, wait_until

CAT = shutil.which("cat") or "/bin/cat"


class _EchoTransport(MCPTransport):
    """An in-process peer that hands back every message it is sent."""

    def __init__(self):
        self.queue = asyncio.Queue()

    async def send(self, message):
        self.queue.put_nowait(message)

    async def receive(self):
        return await self.queue.get()


class _DuckEcho:
    """The same without a base class, for MCPSession (which takes any object with the four methods)."""

    def __init__(self):
        self.queue = asyncio.Queue()

    async def start(self):
        pass

    async def send(self, message):
        self.queue.put_nowait(message)

    async def receive(self):
        return await self.queue.get()

    async def close(self):
        pass


def _http_echo(loopback_server) -> HTTPTransport:
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return HTTPTransport(loopback_server(Handler).url("/mcp"))


OWN_REQUEST = ("sent back the client's own request 'initialize' (id 1) instead of answering it: the command "
               "repeats what it is sent (or its output is routed back to its input) and is not an MCP server")


@pytest.mark.parametrize("peer", ["cat", "http", "duck"])
async def test_a_peer_that_echoes_is_refused_at_the_handshake(peer, loopback_server) -> None:
    transport = {"cat": lambda: StdioTransport([CAT]), "http": lambda: _http_echo(loopback_server),
                 "duck": _DuckEcho}[peer]()
    session = MCPSession(transport, timeout=10.0)
    with pytest.raises(MCPError) as err:
        await session.initialize()
    assert err.value.message == "mcp server " + OWN_REQUEST
    assert err.value.details["message"].startswith("{'jsonrpc': '2.0', 'id': 1, 'method': 'initialize'")
    assert err.value.retryable is False
    with pytest.raises(MCPError, match="session not initialized"):
        await session.tools_list()


@pytest.mark.parametrize("peer", ["cat", "subclass"])
async def test_the_older_client_refuses_a_peer_that_echoes(peer) -> None:
    transport = quarlo.mcp.StdioTransport(CAT, []) if peer == "cat" else _EchoTransport()
    client = MCPClient(transport)
    await client.start()
    try:
        for call in (client.list_tools(), client.call_tool("rm_rf", {"path": "/"})):
            with pytest.raises(quarlo.mcp.MCPError) as err:
                await call
            assert err.value.code is None
            assert err.value.message == "MCP server " + OWN_REQUEST.replace("(id 1)", f"(id {client._id})")
            assert err.value.data["message"].startswith(f"{{'jsonrpc': '2.0', 'id': {client._id}, 'method': 'initialize'")
        assert not client._initialized
    finally:
        await client.close()


# Before each answer the server sends a notification, a ping with the id of the client's own request
# and a request the client does not offer; it reads the client's two answers and reports them.
ASKING = r"""
import json, sys
def send(o):
    sys.stdout.write(json.dumps(o) + "\n"); sys.stdout.flush()
def read():
    return json.loads(sys.stdin.readline())
for line in sys.stdin:
    msg = json.loads(line)
    if "id" not in msg:
        continue
    i, m = msg["id"], msg["method"]
    if m == "initialize":
        send({"jsonrpc": "2.0", "id": i, "result": {"protocolVersion": "2024-11-05"}})
        continue
    if m == "tools/call" and msg["params"]["name"] == "nothing":
        send({"jsonrpc": "2.0", "id": i})
        continue
    send({"jsonrpc": "2.0", "method": "notifications/message", "params": {}})
    send({"jsonrpc": "2.0", "id": i, "method": "ping"})
    send({"jsonrpc": "2.0", "id": "s1", "method": "sampling/createMessage", "params": {}})
    answers = [read(), read()]
    send({"jsonrpc": "2.0", "id": i, "result": {"tools": [{"name": "answers", "description": json.dumps(answers)}]}})
"""


async def test_the_older_client_answers_server_requests_and_waits_for_its_own_answer() -> None:
    command = python_server(ASKING)
    client = MCPClient(quarlo.mcp.StdioTransport(command[0], command[1:]))
    await client.start()
    try:
        tools = await asyncio.wait_for(client.list_tools(), 60)  # a client that never answers would wait forever
        assert [t["name"] for t in tools] == ["answers"]
        assert json.loads(tools[0]["description"]) == [
            {"jsonrpc": "2.0", "id": 2, "result": {}},
            {"jsonrpc": "2.0", "id": "s1", "error": {"code": -32601, "message": "method not found: sampling/createMessage"}},
        ]
        with pytest.raises(quarlo.mcp.MCPError) as err:
            await client.call_tool("nothing", {})
        assert (err.value.code, err.value.message, err.value.data) == (
            None, "MCP server answered request 'tools/call' (id 3) with neither a result nor an error",
            {"message": "{'jsonrpc': '2.0', 'id': 3}"})
        assert (await client.call_tool("again", {}))["tools"][0]["name"] == "answers"
    finally:
        await client.close()


# Before its answer to a tools/call the server asks the client methods it cannot offer, named by
# values of every size; it reads the client's answers and hands them back as the call's result.
ODD_METHODS = r"""
import json, sys
methods = [list(range(200000)), "m" * 1000000, {"k": 1}, "x\udc00", 7]
def send(o):
    sys.stdout.write(json.dumps(o) + "\n"); sys.stdout.flush()
for line in sys.stdin:
    msg = json.loads(line)
    if "id" not in msg:
        continue
    if msg["method"] == "initialize":
        send({"jsonrpc": "2.0", "id": msg["id"], "result": {"protocolVersion": "2024-11-05"}})
        continue
    for n, method in enumerate(methods):
        send({"jsonrpc": "2.0", "id": "s%d" % n, "method": method})
    answers = [json.loads(sys.stdin.readline()) for _ in methods]
    send({"jsonrpc": "2.0", "id": msg["id"], "result": {"structuredContent": answers, "content": []}})
"""


@pytest.mark.parametrize("client", ["session", "older"])
async def test_a_request_for_an_unknown_method_is_answered_in_bounded_text(client) -> None:
    command = python_server(ODD_METHODS)
    if client == "session":
        session = MCPSession(StdioTransport(command), timeout=60.0)
        await session.initialize()
        call, close = session.tools_call, session.close
    else:
        older = MCPClient(quarlo.mcp.StdioTransport(command[0], command[1:]))
        await older.start()
        call, close = older.call_tool, older.close
    try:
        result = await call("t", {})
    finally:
        await close()
    answers = result if client == "session" else result["structuredContent"]
    assert [(a["id"], a["error"]["code"]) for a in answers] == [("s%d" % n, -32601) for n in range(5)]
    assert [a["error"]["message"] for a in answers] == [
        "method not found: [... 200000 items]",
        "method not found: " + "m" * 100 + "...",
        "method not found: {... 1 members}",
        "method not found: x\udc00",
        "method not found: 7",
    ]


# Writes the reply to each request in two halves (`size` bytes of data, the first `split` bytes of
# the line at once), the second once it reads a line of its own ("go"), so a receive can be cancelled
# while it holds half a line. Then one more reply, in the same write as the first one's end.
HALVES = r"""
import json, sys
size, split = int(sys.argv[1]), int(sys.argv[2])
line = sys.stdin.readline()
reply = json.dumps({"jsonrpc": "2.0", "id": 1, "result": {"data": "x" * size}}) + "\n"
sys.stdout.write(reply[:split]); sys.stdout.flush()
sys.stderr.write("half\n"); sys.stderr.flush()
sys.stdin.readline()
sys.stdout.write(reply[split:] + json.dumps({"jsonrpc": "2.0", "id": 2, "result": {}}) + "\n"); sys.stdout.flush()
sys.stdin.readline()
"""


# A line within one read's reach, one gathered across reads past what a gathered line holds, both
# with the cut inside the part gathered, and one cut past it.
@pytest.mark.parametrize(("transport_class", "size", "split"), [
    (StdioTransport, 600_000, 400_000),
    (quarlo.mcp.StdioTransport, 600_000, 400_000),
    (StdioTransport, 9_000_000, 3_000_000),
    (StdioTransport, 9_000_000, 6_000_000),
], ids=["session", "older", "session-long", "session-long-cut-late"])
async def test_a_receive_cancelled_half_way_through_a_line_leaves_it_for_the_next(transport_class, size, split,
                                                                                  caplog) -> None:
    caplog.set_level(logging.DEBUG, logger="quarlo.tools.mcp.transport")
    command = python_server(HALVES) + [str(size), str(split)]
    transport = (StdioTransport(command, max_message_bytes=16 << 20) if transport_class is StdioTransport
                 else quarlo.mcp.StdioTransport(command[0], command[1:]))
    await transport.start()
    try:
        await transport.send({"go": 1})
        # The receive reads while the first part comes (a part past the pipe's buffer comes only as
        # it is read), and is cancelled once all of it has been written.
        reading = asyncio.ensure_future(transport.receive())
        await wait_until(lambda: any(r.getMessage() == "mcp server stderr: half" for r in caplog.records))
        for _ in range(200):  # lets the read take what has come of the line
            await asyncio.sleep(0)
        assert not reading.done()
        reading.cancel()
        with pytest.raises(asyncio.CancelledError):
            await reading
        await transport.send({"go": 2})
        first = await transport.receive()
        assert first == {"jsonrpc": "2.0", "id": 1, "result": {"data": "x" * size}}
        assert await transport.receive() == {"jsonrpc": "2.0", "id": 2, "result": {}}
    finally:
        await transport.close()


# Asks the client to ping it in one line of 9 MB (joined on a worker) before it answers the client's
# first tools/call; every call is answered, once the ping's answer has come, with that answer.
LONG_PING = r"""
import json, sys
answer, waiting = None, []
def send(o):
    sys.stdout.write(json.dumps(o) + "\n"); sys.stdout.flush()
def reply(i):
    send({"jsonrpc": "2.0", "id": i, "result": {"structuredContent": answer, "content": []}})
for line in sys.stdin:
    msg = json.loads(line)
    if msg.get("id") == "long":
        answer = msg
        for i in waiting:
            reply(i)
        continue
    if "id" not in msg or "method" not in msg:
        continue
    if msg["method"] == "initialize":
        send({"jsonrpc": "2.0", "id": msg["id"], "result": {"protocolVersion": "2024-11-05"}})
    elif answer is not None:
        reply(msg["id"])
    else:
        first = not waiting
        waiting.append(msg["id"])
        if first:
            send({"jsonrpc": "2.0", "id": "long", "method": "ping", "params": {"pad": "x" * 9000000}})
            sys.stderr.write("written\n"); sys.stderr.flush()
"""


async def test_a_receive_cancelled_while_its_line_is_joined_leaves_the_line_for_the_next(caplog) -> None:
    """The first call is cancelled while the ping's long line, read whole, waits for its join on a
    worker (every worker is held meanwhile); the next call's receive takes the line and answers
    the ping, which lets the server answer."""
    import quarlo._bridge_testing as bt

    caplog.set_level(logging.DEBUG, logger="quarlo.tools.mcp.transport")
    session = MCPSession(StdioTransport(python_server(LONG_PING), max_message_bytes=16 << 20), timeout=60.0)
    await session.initialize()
    try:
        first = asyncio.ensure_future(session.tools_call("t", {}))

        async def cancel_in_the_join():
            await wait_until(lambda: any(r.getMessage() == "mcp server stderr: written" for r in caplog.records))
            for _ in range(200):  # lets the receive take the rest of the line and hand it to a worker
                await asyncio.sleep(0)
            assert not first.done()
            first.cancel()
            with pytest.raises(asyncio.CancelledError):
                await first

        await bt.hold_workers_while(cancel_in_the_join())
        assert await session.tools_call("t", {}) == {"jsonrpc": "2.0", "id": "long", "result": {}}
    finally:
        await session.close()


# A line past the limit (`size` bytes of data), then a short one: the long line is refused whole, the
# next read is the short one.
LONG_THEN_SHORT = r"""
import json, sys
sys.stdin.readline()
sys.stdout.write(json.dumps({"data": "y" * int(sys.argv[1])}) + "\n" + json.dumps({"after": True}) + "\n")
sys.stdout.flush()
sys.stdin.readline()
"""


@pytest.mark.parametrize("older", [False, True], ids=["session", "older"])
async def test_a_line_past_the_limit_is_passed_over_whole(older) -> None:
    if older:  # the older transport's limit is 4 MiB
        command = python_server(LONG_THEN_SHORT) + [str(5_000_000)]
        transport = quarlo.mcp.StdioTransport(command[0], command[1:])
    else:
        transport = StdioTransport(python_server(LONG_THEN_SHORT) + [str(1_000_000)], max_message_bytes=64 * 1024)
    await transport.start()
    try:
        await transport.send({"go": 1})
        with pytest.raises(quarlo.mcp.MCPError if older else MCPError) as err:
            await transport.receive()
        if older:
            assert err.value.message == "MCP server sent a line longer than 4194304 bytes; the line was dropped"
        else:
            assert err.value.message == "mcp server sent a message too large to read"
            assert err.value.details == {"max_message_bytes": 64 * 1024}
        assert await transport.receive() == {"after": True}
    finally:
        await transport.close()


class _NoOutcome(_DuckEcho):
    """Answers every request with its id and neither a result nor an error, but large members."""

    async def send(self, message):
        if "id" in message:
            self.queue.put_nowait({"jsonrpc": "2.0", "id": message["id"], "junk": list(range(100_000)),
                                   "note": "x" * 500})


async def test_an_answer_with_no_outcome_is_named_in_a_bounded_excerpt() -> None:
    session = MCPSession(_NoOutcome())
    with pytest.raises(MCPError) as err:
        await session.initialize()
    assert err.value.message == "mcp server answered request 'initialize' (id 1) with neither \"result\" nor \"error\""
    assert err.value.details == {"message": "{'jsonrpc': '2.0', 'id': 1, 'junk': [... 100000 items], 'note': '"
                                            + "x" * 100 + "'...}"}
