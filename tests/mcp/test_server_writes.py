"""A server that writes on while it sends its own requests: both MCP clients read on while their answers go out."""

from __future__ import annotations

import asyncio
import subprocess
import sys
import textwrap

import pytest

from quarlo.mcp import MCPClient
from quarlo.mcp import MCPError as LegacyMCPError
from quarlo.mcp import StdioTransport as LegacyTransport
from quarlo.tools.mcp import MCPError, MCPSession, StdioTransport

from .conftest import python_server

# A one-thread server: it reads a line, then writes all it has to say with blocking writes before it
# reads again. On its first tools/call it sends a ping whose id is `id_bytes` long, then a 2 MB
# notification, then its reply (and, with a second argument, one more 2 MB notification after it, so
# that it is still writing when the client's next request comes); every answer it gets is kept, for
# the client to ask about.
ONE_THREAD = textwrap.dedent(r"""
    import json, sys
    id_bytes, after = int(sys.argv[1]), len(sys.argv) > 2
    out = sys.stdout.buffer
    def send(obj):
        out.write(json.dumps(obj).encode() + b"\n")
        out.flush()
    answers, calls = [], 0
    for line in sys.stdin.buffer:
        msg = json.loads(line)
        if "method" not in msg:
            answers.append(msg)
            continue
        i, method = msg.get("id"), msg["method"]
        if i is None:
            continue
        if method == "initialize":
            send({"jsonrpc": "2.0", "id": i, "result": {"protocolVersion": msg["params"]["protocolVersion"]}})
        elif method == "tools/call":
            calls += 1
            if calls == 1:
                send({"jsonrpc": "2.0", "id": "p" * id_bytes, "method": "ping"})
                send({"jsonrpc": "2.0", "method": "notifications/message", "params": {"data": "n" * 2_000_000}})
            # What the server had of its ping's answers when this call came.
            got = [(len(a["id"]) if isinstance(a.get("id"), str) else a.get("id"), "result" in a) for a in answers]
            send({"jsonrpc": "2.0", "id": i, "result": {"content": [{"type": "text", "text": json.dumps(got)}],
                                                         "isError": False}})
            if calls == 1 and after:
                send({"jsonrpc": "2.0", "method": "notifications/message", "params": {"data": "n" * 2_000_000}})
        else:
            send({"jsonrpc": "2.0", "id": i, "result": {}})
""")

IDS = [140_000, 2_000_000, 20_000_000]
LIMIT = 64 << 20  # room for a 20 MB line


def _texts(result) -> str:
    return "".join(part["text"] for part in result["content"])


# Ids of each size; the 140 KB one also with the server still writing when the next request comes.
CASES = [(n, []) for n in IDS] + [(IDS[0], ["after"])]


@pytest.mark.parametrize("id_bytes, after", CASES)
async def test_session_reads_on_while_its_answer_to_a_server_request_goes_out(id_bytes, after) -> None:
    session = MCPSession(StdioTransport(python_server(ONE_THREAD) + [str(id_bytes), *after],
                                        max_message_bytes=LIMIT), timeout=20.0)
    await session.initialize()
    try:
        assert await session.tools_call("first", {}) == "[]"
        # The ping's answer reached the server, whole, before the calls after it.
        assert await session.tools_call("second", {}) == f"[[{id_bytes}, true]]"
        assert await session.tools_call("third", {}) == f"[[{id_bytes}, true]]"
    finally:
        await session.close()


@pytest.mark.parametrize("id_bytes, after", CASES)
async def test_older_client_reads_on_while_its_answer_to_a_server_request_goes_out(id_bytes, after) -> None:
    client = MCPClient(LegacyTransport(sys.executable, ["-c", ONE_THREAD, str(id_bytes), *after]))
    await client.start()
    try:
        if id_bytes > 4 << 20:
            # Past the older transport's line limit the ping is refused, and the client reads on past it.
            with pytest.raises(LegacyMCPError, match="longer than 4194304 bytes"):
                await asyncio.wait_for(client.call_tool("first", {}), 20.0)
            want = "[]"
        else:
            assert _texts(await asyncio.wait_for(client.call_tool("first", {}), 20.0)) == "[]"
            want = f"[[{id_bytes}, true]]"
        assert _texts(await asyncio.wait_for(client.call_tool("second", {}), 20.0)) == want
        assert _texts(await asyncio.wait_for(client.call_tool("third", {}), 20.0)) == want
    finally:
        await client.close()


class OwnSend(StdioTransport):
    """A transport of the caller's own: its send is awaited as Python code, and waits for the pipe."""

    async def send(self, message):
        await super().send(message)


class LegacyOwnSend(LegacyTransport):
    async def send(self, message):
        await super().send(message)


@pytest.mark.parametrize("which", ["session", "older"])
async def test_a_transport_of_the_callers_own_has_its_answers_queued_while_the_reading_goes_on(which) -> None:
    id_bytes = 2_000_000
    if which == "session":
        session = MCPSession(OwnSend(python_server(ONE_THREAD) + [str(id_bytes)]), timeout=20.0)
        await session.initialize()
        call, close = session.tools_call, session.close
    else:
        client = MCPClient(LegacyOwnSend(sys.executable, ["-c", ONE_THREAD, str(id_bytes)]))
        await client.start()

        async def call(name, arguments):
            return _texts(await asyncio.wait_for(client.call_tool(name, arguments), 20.0))

        close = client.close
    try:
        assert await call("first", {}) == "[]"
        assert await call("second", {}) == f"[[{id_bytes}, true]]"
        assert await call("third", {}) == f"[[{id_bytes}, true]]"
    finally:
        await close()


# After the handshake and one call, the server stops reading until the file argv[1] appears.
STALLS = textwrap.dedent(r"""
    import json, os, sys, time
    def send(obj):
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()
    for line in sys.stdin:
        msg = json.loads(line)
        i = msg.get("id")
        if i is None:
            continue
        if msg["method"] == "initialize":
            send({"jsonrpc": "2.0", "id": i, "result": {"protocolVersion": "2025-06-18"}})
            continue
        send({"jsonrpc": "2.0", "id": i, "result": {"content": [{"type": "text", "text": msg["params"]["name"]}]}})
        if msg["params"]["name"] == "stall":
            while not os.path.exists(sys.argv[1]):
                time.sleep(0.01)
""")


async def test_a_server_that_stops_reading_fails_calls_with_the_time_out_and_not_for_good(tmp_path, clock) -> None:
    go = tmp_path / "go"
    session = MCPSession(StdioTransport(python_server(STALLS) + [str(go)]), timeout=5.0)
    await session.initialize()
    try:
        assert await session.tools_call("stall", {}) == "stall"
        for arguments in ({"pad": "x" * 3_000_000}, {}):  # the pipe full, then behind what fills it
            call = asyncio.ensure_future(session.tools_call("big", arguments))
            await clock.settle()
            clock.advance(5.0)
            with pytest.raises(MCPError) as err:
                await call
            assert err.value.message == "mcp request 'tools/call' timed out after 5.0s"
            assert err.value.details == {"method": "tools/call", "delivered": True}
        go.touch()
        assert await session.tools_call("after", {}) == "after"
        assert await session.tools_call("again", {}) == "again"
    finally:
        await session.close()


# The server answers the handshake and one call, then writes more than a client buffers before it
# reads again: the client's end of its output is left full and paused when the client closes.
FLOODS = textwrap.dedent(r"""
    import json, sys
    for line in sys.stdin:
        msg = json.loads(line)
        i = msg.get("id")
        if i is None:
            continue
        result = {"protocolVersion": msg["params"]["protocolVersion"]} if msg["method"] == "initialize" else {}
        sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": i, "result": result}) + "\n")
        sys.stdout.flush()
        if msg["method"] != "initialize":
            for _ in range(40):
                sys.stdout.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/message",
                                             "params": {"data": "n" * 100_000}}) + "\n")
            sys.stdout.flush()
""")

CLOSES_AT_EXIT = textwrap.dedent(r"""
    import asyncio, sys
    from quarlo.mcp import MCPClient, StdioTransport as LegacyTransport
    from quarlo.tools.mcp import MCPSession, StdioTransport

    async def main(which, source):
        if which == "session":
            transport = StdioTransport([sys.executable, "-c", source])
            client = MCPSession(transport, timeout=20.0)
            await client.initialize()
            await client.ping()
        else:
            transport = LegacyTransport(sys.executable, ["-c", source])
            client = MCPClient(transport)
            await client.start()
            await asyncio.wait_for(client.list_tools(), 20.0)
        reader = transport._proc.stdout
        for _ in range(2000):  # until the flood has filled what the client buffers
            if len(reader._buffer) >= 2 * reader._limit:
                break
            await asyncio.sleep(0.01)
        else:
            raise SystemExit("the flood never filled the buffer")
        proc = transport._proc
        await client.close()
        print(proc._transport.is_closing())

    asyncio.run(main(sys.argv[1], sys.argv[2]))
""")


@pytest.mark.parametrize("which", ["session", "older"])
def test_close_closes_the_childs_transport_so_nothing_is_left_for_the_collector(which) -> None:
    import os
    import signal

    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHONWARN")}
    done = subprocess.run([sys.executable, "-c", CLOSES_AT_EXIT, which, FLOODS], capture_output=True, text=True,
                          timeout=60, env=env, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    assert done.returncode == 0, done.stderr
    assert done.stdout == "True\n"
    assert "Exception ignored" not in done.stderr and "Event loop is closed" not in done.stderr, done.stderr


# Each line the server reads comes back whole, as the text of a notification.
ECHO_LINES = ("import json, sys\n"
              "for line in sys.stdin.buffer:\n"
              "    sys.stdout.write(json.dumps({'method': 'echo', 'line': line.decode('ascii')}) + '\\n')\n"
              "    sys.stdout.flush()\n")


class Keyed(dict):
    pass


SENT = {
    "small": {"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "t", "arguments": {}}},
    "long text": {"a": "x" * 200_000, "b": ["é" * 70_000 + "\U0001f600\n\"\\\t"]},
    "many members": {"items": [{"k": i, "v": [i, str(i), i / 3, None, True]} for i in range(5000)]},
    "odd values": {"t": (1, 2, ("x",)), "sub": Keyed(z=1, a=[Keyed()]), "keys": {1: "a", None: 2, 1.5: 3, True: 4},
                   "floats": [float("nan"), float("inf"), -0.0, 1e300], "big": 10**40, "surrogate": "\udc00" * 70_000,
                   "deep": [[[[{"x": "y" * 70_000}]]]], "shared": [[1]] * 3},
}


@pytest.mark.parametrize("which", ["session", "older"])
@pytest.mark.parametrize("name", list(SENT))
async def test_a_sent_message_is_the_line_json_dumps_writes(which, name) -> None:
    import json

    message = SENT[name]
    if which == "session":
        transport = StdioTransport(python_server(ECHO_LINES), max_message_bytes=LIMIT)
    else:
        transport = LegacyTransport(sys.executable, ["-c", ECHO_LINES])
    await transport.start()
    try:
        await transport.send(message)
        assert (await transport.receive())["line"] == json.dumps(message) + "\n"
    finally:
        await transport.close()


@pytest.mark.parametrize("which", ["session", "older"])
async def test_a_message_that_holds_itself_is_refused_and_nothing_is_written(which) -> None:
    message = {"jsonrpc": "2.0", "method": "x", "params": {"list": [1, 2]}}
    message["params"]["list"].append(message)
    if which == "session":
        transport = StdioTransport(python_server(ECHO_LINES))
    else:
        transport = LegacyTransport(sys.executable, ["-c", ECHO_LINES])
    await transport.start()
    try:
        with pytest.raises(ValueError, match="Circular reference detected"):
            await transport.send(message)
        await transport.send({"after": 1})
        assert (await transport.receive())["line"] == '{"after": 1}\n'
    finally:
        await transport.close()


class RefusesAnswers(LegacyTransport.__mro__[1]):  # the older MCPTransport
    """A transport of the caller's own whose server pings before each answer, and whose send fails
    for what the client answers (the first time only)."""

    def __init__(self):
        self.pending, self.failed = [], False

    async def send(self, message):
        if "method" not in message:
            if not self.failed:
                self.failed = True
                raise ConnectionResetError("the server hung up on the answer")
            return
        if "id" in message:
            result = {"protocolVersion": "2024-11-05"} if message["method"] == "initialize" else {"n": message["id"]}
            self.pending += [{"jsonrpc": "2.0", "id": "s", "method": "ping"},
                             {"jsonrpc": "2.0", "id": message["id"], "result": result}]

    async def receive(self):
        return self.pending.pop(0)


async def test_the_older_clients_failed_answer_is_raised_by_its_next_look_and_not_lost() -> None:
    client = MCPClient(RefusesAnswers())
    # The answer to the first ping is queued and fails once sent: the handshake's wait, or the
    # request after it, raises that failure.
    with pytest.raises(ConnectionResetError, match="hung up on the answer"):
        await asyncio.wait_for(client.initialize(), 10.0)
        await asyncio.wait_for(client.call_tool("t", {}), 10.0)
    result = await asyncio.wait_for(client.call_tool("t", {}), 10.0)
    assert result == {"n": client._id}
