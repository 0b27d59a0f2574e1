"""The older MCP client stack ("2024-11-05") against real npm servers and line servers."""

from __future__ import annotations

import asyncio
import json
import sys

import pytest

import quarlo.mcp
from quarlo.core.types import ToolCall
from quarlo.interfaces.ai.mcp import MCPServer
from quarlo.mcp import DEFAULT_PROTOCOL_VERSION, MCPClient, MCPError, MCPToolProvider, MCPTransport, StdioTransport

from .conftest import BIG_INTEGERS, NODE, SERVERS, edge_command, everything_command, filesystem_command

RECORDER = r"""
import json, sys
log = open(sys.argv[1], "a")
for line in sys.stdin:
    log.write(line); log.flush()
    msg = json.loads(line)
    if "id" not in msg:
        continue
    i, m = msg["id"], msg["method"]
    out = [{"jsonrpc": "2.0", "method": "notifications/message", "params": {}},
           {"jsonrpc": "2.0", "id": 999, "result": {"stray": True}}]
    if m == "initialize":
        out.append({"jsonrpc": "2.0", "id": i, "result": {"protocolVersion": "2024-11-05", "serverInfo": "odd"}})
    elif m == "tools/list":
        out.append({"jsonrpc": "2.0", "id": i, "result": {"tools": [
            {"name": "a"}, {"name": "b", "description": "B", "inputSchema": {"type": "object"}}, {"name": "a", "v": 2}]}})
    elif msg["params"]["name"] == "missing":
        out.append({"jsonrpc": "2.0", "id": i, "error": {"code": -32601, "message": "abc"}})
    elif msg["params"]["name"] == "null-error":
        out.append({"jsonrpc": "2.0", "id": i, "error": None})
    elif msg["params"]["name"] == "mixed":
        out.append({"jsonrpc": "2.0", "id": i, "result": {"content": [
            {"type": "text", "text": "one"}, {"type": "image"}, {"type": "text", "text": "two"}]}})
    elif msg["params"]["name"] == "failed":
        out.append({"jsonrpc": "2.0", "id": i, "result": {"isError": True, "content": []}})
    else:
        out.append({"jsonrpc": "2.0", "id": i, "result": None})
    sys.stdout.write("\n  \r\n")
    for o in out:
        sys.stdout.write(json.dumps(o) + "\r\n")
    sys.stdout.flush()
"""


def test_package_surface() -> None:
    assert quarlo.mcp.__all__ == ["DEFAULT_PROTOCOL_VERSION", "MCPClient", "MCPError", "MCPToolProvider",
                                  "MCPTransport", "StdioTransport"]
    assert DEFAULT_PROTOCOL_VERSION == "2024-11-05"
    assert issubclass(MCPClient, MCPServer) and issubclass(StdioTransport, MCPTransport)
    err = MCPError(-32601, "abc")
    assert (str(err), err.code, err.message, err.data) == ("MCP error -32601: abc", -32601, "abc", None)
    assert str(MCPError(None, "abc")) == "MCP error None: abc" and isinstance(err, RuntimeError)


async def test_wire_messages_and_answers(tmp_path) -> None:
    log = tmp_path / "wire.jsonl"
    transport = StdioTransport(sys.executable, ["-c", RECORDER, str(log)])
    client = MCPClient(transport)
    await client.start()
    try:
        assert await client.call_tool("x", {}) == {}
        with pytest.raises(MCPError) as err:
            await client.call_tool("missing", {"k": 1})
        assert (err.value.code, err.value.message, str(err.value)) == (-32601, "abc", "MCP error -32601: abc")
        with pytest.raises(MCPError) as err:
            await client.call_tool("null-error", {})
        assert (err.value.code, err.value.message, err.value.data) == (None, "", None)
        assert client.server_info is None and client._initialized
        provider = MCPToolProvider(client, name="legacy")
        assert [d.name for d in await provider.list_tools()] == ["a", "b"]
        d = await provider.describe("a")
        assert (d.description, d.input_schema, d.provider) == ("", {"type": "object", "properties": {}}, "legacy")
        assert (await provider._tools())["a"] == {"name": "a", "v": 2}
        with pytest.raises(KeyError, match="MCP tool not found: zzz"):
            await provider.describe("zzz")
        assert await provider.execute(ToolCall(id="1", name="mixed", arguments={}), None) == "one\ntwo"
        with pytest.raises(MCPError, match="MCP tool returned an error"):
            await provider.execute(ToolCall(id="2", name="failed", arguments={}), None)
        assert await provider.health_check() is True
    finally:
        await client.close()
    sent = [json.loads(line) for line in log.read_text().splitlines()]
    assert sent[0] == {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {
        "protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "quarlo", "version": "1.0.0"}}}
    assert sent[1] == {"jsonrpc": "2.0", "method": "notifications/initialized", "params": {}}
    assert sent[2] == {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "x", "arguments": {}}}
    assert [m.get("id") for m in sent] == [1, None, 2, 3, 4, 5, 6, 7]


@pytest.mark.parametrize("command", [everything_command("stdio"), edge_command()])
async def test_real_servers_accept_2024_11_05(command) -> None:
    client = MCPClient(StdioTransport(command[0], command[1:]))
    await client.start()
    try:
        result = await client.initialize()
        assert result["protocolVersion"] == "2024-11-05"
        provider = MCPToolProvider(client)
        assert await provider.has_tool("echo")
        out = await provider.execute(ToolCall(id="1", name="echo", arguments={"message": "legacy"}), None)
        assert out.endswith("legacy")
        calls = await asyncio.gather(*(client.call_tool("echo", {"message": str(i)}) for i in range(10)))
        assert [c["content"][0]["text"].endswith(str(i)) for i, c in enumerate(calls)] == [True] * 10
    finally:
        await client.close()


async def test_transport_lines_environment_and_close(tmp_path, monkeypatch) -> None:
    monkeypatch.setenv("QUARLO_LEGACY_SECRET", "x")
    source = ("import os, json, sys\nsys.stdout.write(json.dumps(dict(os.environ)) + '\\n')\n"
              "sys.stdout.write('not json\\n[1, 2]\\n')\nsys.stdout.write('{\"last\": 1}')")
    for env in (None, {"ONLY": "this", "PATH": "/usr/bin:/bin"}):
        transport = StdioTransport(sys.executable, ["-c", source], env=env)
        with pytest.raises(RuntimeError, match="StdioTransport not started; call start\\(\\) first"):
            await transport.receive()
        await transport.start()
        seen = await transport.receive()
        assert "QUARLO_LEGACY_SECRET" not in seen
        if env is not None:
            assert set(seen) - {"LC_CTYPE", "PWD", "SHLVL", "_"} == {"ONLY", "PATH"}
        with pytest.raises(MCPError, match="does not decode as JSON"):
            await transport.receive()
        assert await transport.receive() == [1, 2]
        assert await transport.receive() == {"last": 1}
        with pytest.raises(MCPError, match="closed the connection"):
            await transport.receive()
        await transport.close()
        await transport.close()
        assert transport._proc is None


async def test_transport_copies_args_and_refuses_deep_nesting_as_mcp_error() -> None:
    source = ("import json, sys\nprint(json.dumps({'argv': sys.argv[1:]}), flush=True)\n"
              "print('{\"a\": ' + '[' * 999 + ']' * 999 + '}', flush=True)\n"  # the reader's 1000 levels
              "print('[' * 100000 + ']' * 100000, flush=True)\nprint('{\"next\": 1}', flush=True)")
    args = ["-c", source]
    transport = StdioTransport(sys.executable, args)
    args.append("added-later")
    assert transport._args == ["-c", source]
    await transport.start()
    try:
        assert await transport.receive() == {"argv": []}
        deep = (await transport.receive())["a"]
        for _ in range(998):
            (deep,) = deep
        assert deep == []
        with pytest.raises(MCPError) as err:
            await transport.receive()
        assert err.value.code is None and "nested deeper than the recursion limit" in err.value.message
        assert await transport.receive() == {"next": 1}
    finally:
        await transport.close()


async def test_a_server_that_died_is_named_with_its_status_on_every_call(tmp_path) -> None:
    # The filesystem server exits with status 1 when none of its directories exists; the call after the
    # one that met the closed connection wrote to a closed pipe and raised a bare ConnectionResetError.
    command = filesystem_command(tmp_path / "missing")
    client = MCPClient(StdioTransport(command[0], command[1:]))
    await client.start()
    try:
        for _ in range(2):
            with pytest.raises(MCPError) as err:
                await client.list_tools()
            assert err.value.code is None
            what, _, account = err.value.message.partition(": ")
            assert what in {"MCP server closed the connection (EOF)", "MCP server closed its input"}
            assert account.startswith("the server exited with status 1; the last lines of its standard error:\n")
            assert account.endswith("\n  Error: None of the specified directories are accessible")
            assert err.value.data["returncode"] == 1
    finally:
        await client.close()


SILENT_FIRST = r"""
import json, sys
first = True
for line in sys.stdin:
    msg = json.loads(line)
    if "id" not in msg:
        continue
    if first:
        first = False
        continue
    result = {"tools": [{"name": "t"}]} if msg["method"] == "tools/list" else {}
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": result}) + "\n")
    sys.stdout.flush()
"""


async def test_wait_for_bounds_a_call_to_a_silent_server_and_close_ends_the_child() -> None:
    assert "asyncio.wait_for" in MCPClient.__doc__
    transport = StdioTransport(sys.executable, ["-c", SILENT_FIRST])
    client = MCPClient(transport)
    await client.start()
    proc = transport._proc
    try:
        with pytest.raises(TimeoutError):
            await asyncio.wait_for(client.list_tools(), 0.5)
        assert not client._initialized
        # The cancelled exchange holds nothing: the next call performs its own handshake.
        assert await asyncio.wait_for(client.list_tools(), 10) == [{"name": "t"}]
        assert client._id == 3
    finally:
        await client.close()
    assert proc.returncode is not None and transport._proc is None


# Answers the first request with the raw line of its argument (a file), then with a good answer.
HOSTILE = r"""
import json, sys
bad = open(sys.argv[1], "rb").read()
msg = json.loads(sys.stdin.readline())
sys.stdout.buffer.write(bad + b"\n")
sys.stdout.buffer.write(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": {"after": True}}).encode() + b"\n")
sys.stdout.flush()
sys.stdin.read()
"""

_HEAD = b'{"jsonrpc": "2.0", "id": 1, "result": {"a": '


@pytest.mark.parametrize("line, message, cause", [
    (b'{"jsonrpc": "2.0", "id": 1, "res', r"does not decode as JSON \(Unterminated string starting at", json.JSONDecodeError),
    (_HEAD + b'1}} {}', r"does not decode as JSON \(Extra data: line 1", json.JSONDecodeError),
    (_HEAD + b'"x\x00"}}', r"does not decode as JSON \(Invalid control character at", json.JSONDecodeError),
    (_HEAD + b'"' + b"x" * 300_000 + b'}}', r"does not decode as JSON \(Unterminated string", json.JSONDecodeError),
    (_HEAD + b"1" * 5000 + b"}}", r"does not decode as JSON \(Exceeds the limit \(4300 digits\)", ValueError),
    (_HEAD + b'"\xff\xfe"}}', r"is not UTF-8 \(invalid start byte at byte 45\)", UnicodeDecodeError),
], ids=["truncated", "trailing-data", "nul", "large-truncated", "huge-integer", "bad-utf8"])
async def test_hostile_server_lines_are_mcp_errors_naming_the_fault(tmp_path, line, message, cause) -> None:
    (tmp_path / "line").write_bytes(line)
    transport = StdioTransport(sys.executable, ["-c", HOSTILE, str(tmp_path / "line")])
    client = MCPClient(transport)
    await client.start()
    try:
        with pytest.raises(MCPError, match="^MCP error None: MCP server sent a line that " + message) as err:
            await client.initialize()
        assert err.value.code is None and type(err.value.__cause__) is cause
        assert err.value.data == {"line": (line + b"\n")[:800].decode("utf-8", "replace")[:200]}
        # The line is consumed and the server goes on.
        assert await transport.receive() == {"jsonrpc": "2.0", "id": 1, "result": {"after": True}}
    finally:
        await client.close()


@pytest.mark.parametrize("padding", [0, 300_000])
async def test_lone_surrogate_escape_reads_as_the_lone_surrogate(tmp_path, padding) -> None:
    from quarlo.tools.mcp.transport import StdioTransport as CurrentStdioTransport

    line = _HEAD + b'"\\ud800' + b"x" * padding + b'", "\\udc00k": ["\\ud83d\\ude00"]}}'
    (tmp_path / "line").write_bytes(line)
    expected = {"jsonrpc": "2.0", "id": 1, "result": json.loads(line)["result"]}
    assert expected["result"]["a"].startswith("\ud800") and "\udc00k" in expected["result"]
    legacy = StdioTransport(sys.executable, ["-c", HOSTILE, str(tmp_path / "line")])
    current = CurrentStdioTransport([sys.executable, "-c", HOSTILE, str(tmp_path / "line")])
    for transport in (legacy, current):
        await transport.start()
        try:
            await transport.send({"jsonrpc": "2.0", "id": 1, "method": "initialize"})
            assert await transport.receive() == expected
        finally:
            await transport.close()


def _both_stdio_transports(path):
    from quarlo.tools.mcp.transport import StdioTransport as CurrentStdioTransport

    return [StdioTransport(sys.executable, ["-c", HOSTILE, str(path)]),
            CurrentStdioTransport([sys.executable, "-c", HOSTILE, str(path)])]


@pytest.mark.parametrize("padding", [0, 300_000])
async def test_integers_of_any_length_read_as_json_loads_reads_them(tmp_path, padding) -> None:
    line = _HEAD + BIG_INTEGERS + b', "pad": "' + b"x" * padding + b'"}}'
    (tmp_path / "line").write_bytes(line)
    # json.dumps tells 10**19 from 1e+19, which compare equal.
    expected = json.dumps({"jsonrpc": "2.0", "id": 1, "result": json.loads(line)["result"]})
    for transport in _both_stdio_transports(tmp_path / "line"):
        await transport.start()
        try:
            await transport.send({"jsonrpc": "2.0", "id": 1, "method": "initialize"})
            assert json.dumps(await transport.receive()) == expected
        finally:
            await transport.close()


@pytest.mark.parametrize("padding", [0, 300_000])
async def test_integer_past_the_interpreters_digit_limit_is_a_line_that_does_not_decode(tmp_path, padding) -> None:
    from quarlo.tools.mcp import MCPError as CurrentMCPError

    line = _HEAD + b"1" * 5000 + b', "pad": "' + b"x" * padding + b'"}}'
    (tmp_path / "line").write_bytes(line)
    legacy, current = _both_stdio_transports(tmp_path / "line")
    for transport, error, message in [
        (legacy, MCPError, "MCP error None: MCP server sent a line that does not decode as JSON (Exceeds the limit"),
        (current, CurrentMCPError, "mcp server sent a non-JSON line"),
    ]:
        await transport.start()
        try:
            await transport.send({"jsonrpc": "2.0", "id": 1, "method": "initialize"})
            with pytest.raises(error) as err:
                await transport.receive()
            assert str(err.value).startswith(message)
            assert type(err.value.__cause__) is ValueError
            assert "Exceeds the limit (4300 digits)" in str(err.value.__cause__)
            # The line is consumed and the server goes on.
            assert await transport.receive() == {"jsonrpc": "2.0", "id": 1, "result": {"after": True}}
        finally:
            await transport.close()
