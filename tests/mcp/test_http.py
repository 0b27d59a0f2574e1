"""MCPSession over HTTPTransport, against real streamable-HTTP servers (JSON and SSE answers)."""

from __future__ import annotations

import re

import pytest

from quarlo.tools.mcp import HTTPTransport, MCPError, MCPSession, MCPToolError

from .conftest import BIG_INTEGERS


async def test_everything_server_over_streamable_http(everything_http) -> None:
    session = MCPSession(HTTPTransport(everything_http.url))
    await session.initialize()
    try:
        assert session._transport._session_id
        assert "echo" in [t["name"] for t in await session.tools_list()]
        assert await session.tools_call("echo", {"message": "over http"}) == "Echo: over http"
        assert await session.ping() is True
    finally:
        await session.close()
    assert session._transport._session_id is None


@pytest.mark.parametrize("server", ["edge_http", "edge_http_json"])
async def test_session_id_kept_and_deleted_on_close(server, request) -> None:
    http = request.getfixturevalue(server)
    before = http.stats()
    transport = HTTPTransport(http.url, {"X-Test": "1"})
    session = MCPSession(transport)
    await session.initialize()
    try:
        assert transport._request_headers()["Mcp-Session-Id"] == transport._session_id
        assert await session.tools_call("structured", {"a": 1, "b": 1}) == {"sum": 2}
        assert await session.tools_call("notify", {}) == "notified"
        with pytest.raises(MCPToolError):
            await session.tools_call("fail", {})
    finally:
        await session.close()
    after = http.stats()
    assert after["deletes"] == before["deletes"] + 1
    assert after["sessionHeaders"] - before["sessionHeaders"] >= 5


async def test_http_errors(edge_http) -> None:
    transport = HTTPTransport(edge_http.url.replace("/mcp", "/stats"))
    with pytest.raises(MCPError, match="http transport not started"):
        await transport.send({"jsonrpc": "2.0", "id": 1, "method": "ping"})
    session = MCPSession(HTTPTransport(edge_http.url))
    with pytest.raises(MCPError) as err:
        await session.tools_list()
    assert "not initialized" in err.value.message
    bad = MCPSession(HTTPTransport(edge_http.url))
    await bad._transport.start()
    with pytest.raises(MCPError) as err:
        await bad._transport.send({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
    assert err.value.message.startswith("mcp http 4") and err.value.message.endswith(" from server")
    await bad._transport.close()


async def test_client_factory_is_an_attribute_that_start_refuses() -> None:
    transport = HTTPTransport("http://127.0.0.1:9/mcp")
    assert transport.client_factory is None
    transport.client_factory = lambda: object()
    with pytest.raises(MCPError, match="cannot use client_factory") as err:
        await transport.start()
    assert err.value.retryable is False and transport._session_id is None
    with pytest.raises(MCPError, match="http transport not started"):
        await transport.send({"jsonrpc": "2.0", "id": 1, "method": "ping"})
    transport.client_factory = None
    await transport.start()
    await transport.close()


@pytest.mark.parametrize("timeout", [0, 0.0, -1, -0.5, float("-inf")])
def test_a_time_out_of_0_or_less_is_refused_naming_it(timeout) -> None:
    # The HTTP client reads such a limit as none at all: refused where it is written.
    with pytest.raises(ValueError, match=r"^HTTPTransport timeout must be more than 0 seconds \(None or inf for no "
                                         r"limit\), got " + re.escape(repr(timeout)) + "$"):
        HTTPTransport("http://127.0.0.1:9/mcp", timeout=timeout)
    assert [HTTPTransport("http://127.0.0.1:9/mcp", timeout=t)._timeout for t in (None, 0.25, float("inf"))] == [
        None, 0.25, float("inf")]


@pytest.mark.parametrize("content_type, body", [
    ("application/json", b'{"jsonrpc": "2.0", "id": 1, "result": ' + b"[" * 100_000 + b"]" * 100_000 + b"}"),
    ("text/event-stream", b'data: {"jsonrpc": "2.0", "method": "n"}\n\ndata: ' + b"[" * 100_000 + b"]" * 100_000 + b"\n\n"),
])
async def test_deeply_nested_answer_is_an_mcp_error(content_type, body, loopback_server) -> None:
    import http.server

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = loopback_server(Handler)
    transport = HTTPTransport(server.url("/mcp"))
    await transport.start()
    try:
        with pytest.raises(MCPError) as err:
            await transport.send({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
        assert err.value.message == "mcp server sent a message nested deeper than the recursion limit allows"
        assert len(err.value.details["body"]) == 200
        if content_type == "text/event-stream":
            assert await transport.receive() == {"jsonrpc": "2.0", "method": "n"}
    finally:
        await transport.close()


def _answering(loopback_server, content_type: str, body: bytes) -> HTTPTransport:
    """A transport to a loopback server answering every POST with `body`."""
    import http.server

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", "0")))
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return HTTPTransport(loopback_server(Handler).url("/mcp"))


def _body(content_type: str, message: bytes) -> bytes:
    return message if content_type == "application/json" else b"data: " + message + b"\n\n"


@pytest.mark.parametrize("padding", [0, 300_000])
@pytest.mark.parametrize("content_type", ["application/json", "text/event-stream"])
async def test_answers_read_as_json_loads_reads_them(content_type, padding, loopback_server) -> None:
    import json

    # Integers of any length, NaN and the infinities, numbers past a double's range, lone surrogates;
    # a long answer is read a piece at a time.
    message = (b'{"jsonrpc": "2.0", "id": 1, "result": {"a": ' + BIG_INTEGERS +
               b', "f": [NaN, Infinity, -Infinity, 1e400, -1e400, -1e-400], "s": ["\\ud800", "\\udc00\\ud800", '
               b'"\\ud83d\\ude00"], "pad": "' + b"x" * padding + b'"}}')
    transport = _answering(loopback_server, content_type, _body(content_type, message))
    await transport.start()
    try:
        await transport.send({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
        # json.dumps tells 10**19 from 1e+19, which compare equal.
        assert json.dumps(await transport.receive()) == json.dumps(json.loads(message))
    finally:
        await transport.close()


@pytest.mark.parametrize("padding", [0, 300_000])
@pytest.mark.parametrize("content_type, fault, detail", [
    ("application/json", "mcp server sent a non-JSON body", "body"),
    ("text/event-stream", "mcp server sent non-JSON SSE data", "payload"),
])
async def test_integer_past_the_interpreters_digit_limit_does_not_decode(content_type, fault, detail, padding,
                                                                         loopback_server) -> None:
    message = b'{"jsonrpc": "2.0", "id": 1, "result": {"pad": "' + b"x" * padding + b'", "a": ' + b"1" * 5000 + b"}}"
    transport = _answering(loopback_server, content_type, _body(content_type, message))
    await transport.start()
    try:
        with pytest.raises(MCPError) as err:
            await transport.send({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})
        assert err.value.message == fault
        assert err.value.details[detail] == message[:200].decode()
        assert type(err.value.__cause__) is ValueError
        assert "Exceeds the limit (4300 digits)" in str(err.value.__cause__)
    finally:
        await transport.close()
