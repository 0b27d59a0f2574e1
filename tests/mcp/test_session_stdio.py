"""MCPSession over StdioTransport, against real npm servers and the SDK edge server."""

from __future__ import annotations

import asyncio
import json
import logging
import os
import re
import subprocess
import sys

import pytest
from package_copy import run_child

from quarlo.errors.tool import ToolError, ToolExecutionError
from quarlo.tools.mcp import MCPError, MCPSession, MCPToolError, StdioTransport

from .conftest import edge_command, everything_command, filesystem_command, memory_command, python_server, wait_until

NOT_INITIALIZED = "session not initialized \u2014 call initialize() first"


async def test_everything_server_round_trip() -> None:
    session = MCPSession(StdioTransport(everything_command("stdio")))
    await session.initialize()
    try:
        assert session.server_protocol_version == "2025-06-18"
        names = [t["name"] for t in await session.tools_list()]
        assert {"echo", "get-sum", "get-env"} <= set(names)
        assert await session.tools_call("echo", {"message": "h\u00e9llo \U0001f600"}) == "Echo: h\u00e9llo \U0001f600"
        assert await session.tools_call("get-sum", {"a": 2, "b": 3}) == "The sum of 2 and 3 is 5."
        assert await session.ping() is True
    finally:
        await session.close()
    assert session.closed


async def test_child_environment_is_an_allow_list_plus_what_the_caller_passes(monkeypatch) -> None:
    monkeypatch.setenv("QUARLO_TEST_SECRET_API_KEY", "sk-should-not-leak")
    transport = StdioTransport(everything_command("stdio"), {"MCP_EXTRA": "given", "PATH": os.environ["PATH"]})
    session = MCPSession(transport)
    await session.initialize()
    try:
        env = json.loads(await session.tools_call("get-env", {}))
    finally:
        await session.close()
    assert env["MCP_EXTRA"] == "given"
    assert "QUARLO_TEST_SECRET_API_KEY" not in env
    assert env["PATH"] == os.environ["PATH"]


async def test_memory_and_filesystem_servers(tmp_path) -> None:
    (tmp_path / "note.txt").write_text("hello from disk")
    memory = MCPSession(StdioTransport(memory_command(), {"MEMORY_FILE_PATH": str(tmp_path / "memory.jsonl")}))
    files = MCPSession(StdioTransport(filesystem_command(tmp_path)))
    await memory.initialize()
    await files.initialize()
    try:
        await memory.tools_call(
            "create_entities", {"entities": [{"name": "Ada", "entityType": "person", "observations": ["math"]}]}
        )
        graph = await memory.tools_call("read_graph", {})
        graph = graph if isinstance(graph, dict) else json.loads(graph)
        assert [e["name"] for e in graph["entities"]] == ["Ada"]
        text = await files.tools_call("read_text_file", {"path": str(tmp_path / "note.txt")})
        assert "hello from disk" in json.dumps(text)
        with pytest.raises(MCPToolError) as failed:
            await files.tools_call("read_text_file", {"path": "/etc/passwd"})
        assert failed.value.details["tool"] == "read_text_file"
    finally:
        await memory.close()
        await files.close()


@pytest.mark.parametrize("operation", ["tools_list", "ping"])
async def test_operations_refuse_before_the_handshake(operation) -> None:
    session = MCPSession(StdioTransport(edge_command()))
    with pytest.raises(MCPError) as err:
        await getattr(session, operation)()
    assert err.value.message == NOT_INITIALIZED
    assert session._next_id == 0


async def test_tool_results(edge) -> None:
    assert await edge.tools_call("structured", {"a": 2, "b": 5}) == {"sum": 7}
    with pytest.raises(MCPToolError) as failed:
        await edge.tools_call("fail", {})
    assert failed.value.message == "Execution failed for tool 'fail': boom"
    assert failed.value.code == "TOOL_EXECUTION_ERROR"
    assert isinstance(failed.value, ToolExecutionError) and not isinstance(failed.value, MCPError)


async def test_concurrent_callers_each_get_their_own_reply(edge) -> None:
    results = await asyncio.gather(*(edge.tools_call("slow", {"ms": 5, "tag": i}) for i in range(25)))
    assert results == [f"done {i}" for i in range(25)]


async def test_cancelled_caller_releases_the_lock_and_its_late_reply_is_dropped(edge, caplog) -> None:
    caplog.set_level(logging.DEBUG, logger="quarlo.tools.mcp.session")
    caplog.set_level(logging.DEBUG, logger="quarlo.tools.mcp.transport")
    slow = asyncio.ensure_future(edge.tools_call("slow", {"ms": 300, "tag": "late", "note": True}))
    await wait_until(lambda: any("slow late began" in r.getMessage() for r in caplog.records))  # the server has it
    slow.cancel()
    with pytest.raises(asyncio.CancelledError):
        await slow
    assert await edge.tools_call("slow", {"ms": 400, "tag": "next"}) == "done next"
    assert any("dropping unmatched mcp message" in r.getMessage() and "done late" in r.getMessage() for r in caplog.records)


# Holds its first tools/call unanswered until the next comes, then writes the late answer (a long
# line of `LATE` integers, its id placed as the test says) and the next call's own (a long line too,
# its id written as a float).
HELD_LATE_REPLY = r"""
import json, sys
held = None
def write(text):
    sys.stdout.write(text + "\n"); sys.stdout.flush()
for raw in sys.stdin:
    msg = json.loads(raw)
    if "id" not in msg:
        continue
    if msg["method"] == "initialize":
        write(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": {"protocolVersion": "2025-06-18",
              "capabilities": {"tools": {}}, "serverInfo": {"name": "late", "version": "1"}}}))
    elif held is None:
        held = msg["id"]
        sys.stderr.write("held\n"); sys.stderr.flush()
    else:
        late = {"structuredContent": {"values": list(range(%(late)d))}, "content": []}
        late_id = {"first": held, "last": held, "string": str(held)}["%(form)s"]
        if "%(form)s" == "last":
            write('{"jsonrpc": "2.0", "result": ' + json.dumps(late) + ', "id": ' + json.dumps(late_id) + '}')
        else:
            write(json.dumps({"jsonrpc": "2.0", "id": late_id, "result": late}))
        own = {"structuredContent": {"values": list(range(%(own)d))}, "content": []}
        write(json.dumps({"jsonrpc": "2.0", "id": float(msg["id"]), "result": own}))
"""


@pytest.mark.parametrize("form", ["first", "last", "string"], ids=["id-first", "id-last", "string-id"])
async def test_a_long_late_reply_is_passed_over_without_its_values_being_made(form, caplog) -> None:
    """The late answer to a cancelled call (600,000 integers) is known by its id and passed over as
    bytes: while the next call runs, the process never holds anything like its values. The next
    call's own long answer, its id a float of the same value, is read."""
    caplog.set_level(logging.DEBUG, logger="quarlo.tools.mcp.transport")
    late, own = 600_000, 100_000
    session = MCPSession(StdioTransport(python_server(HELD_LATE_REPLY % {"late": late, "own": own, "form": form}),
                                        max_message_bytes=64 << 20), timeout=60.0)
    await session.initialize()
    try:
        first = asyncio.ensure_future(session.tools_call("big", {}))
        await wait_until(lambda: any(r.getMessage() == "mcp server stderr: held" for r in caplog.records))
        first.cancel()
        with pytest.raises(asyncio.CancelledError):
            await first
        del first
        base = peak = sys.getallocatedblocks()

        async def watch():
            nonlocal peak
            while True:
                peak = max(peak, sys.getallocatedblocks())
                await asyncio.sleep(0)

        watcher = asyncio.ensure_future(watch())
        try:
            result = await session.tools_call("big", {})
        finally:
            watcher.cancel()
        assert result["values"] == list(range(own))
        del result
        assert peak - base < own + late // 2, peak - base
        assert any(r.getMessage().startswith("dropping unmatched mcp message: ") for r in caplog.records)
    finally:
        await session.close()


async def test_time_out_after_send_is_not_retryable_and_the_session_goes_on(clock) -> None:
    session = MCPSession(StdioTransport(edge_command()), timeout=5.0)
    await session.initialize()
    try:
        first = asyncio.ensure_future(session.tools_call("slow", {"ms": 300, "tag": "late"}))
        await clock.settle()  # sent: the time-out comes after delivery
        clock.advance(5.0)
        with pytest.raises(MCPError) as err:
            await first
        assert err.value.message == "mcp request 'tools/call' timed out after 5.0s"
        assert err.value.details == {"method": "tools/call", "delivered": True}
        assert err.value.retryable is False
        assert isinstance(err.value.__cause__, TimeoutError)
        # The timed-out call's reply comes while this call waits for its own: the server's timers fire
        # in the order of their deadlines, and the earlier request set the earlier one.
        assert await session.tools_call("slow", {"ms": 1000, "tag": "after"}) == "done after"
        assert await session.tools_call("echo", {"message": "ok"}) == "ok"
    finally:
        await session.close()


@pytest.mark.parametrize("timeout, message", [
    (float("nan"), "MCPSession timeout must be a number, not nan"),
    (-1.0, "MCPSession timeout must be greater than 0 (inf for no limit), not -1.0"),
    (float("-inf"), "MCPSession timeout must be greater than 0 (inf for no limit), not -inf"),
    (0.0, "MCPSession timeout must be greater than 0 (inf for no limit), not 0.0"),
], ids=["nan", "negative", "-inf", "zero"])
def test_a_time_limit_no_request_could_meet_is_refused(timeout, message) -> None:
    # NaN would stop every other limit of the loop and spin it; zero or less would fail every request.
    with pytest.raises(ValueError) as err:
        MCPSession(StdioTransport(edge_command()), timeout=timeout)
    assert str(err.value) == message


async def test_an_infinite_time_limit_sets_none(clock) -> None:
    session = MCPSession(StdioTransport(edge_command()), timeout=float("inf"))
    await session.initialize()
    try:
        call = asyncio.ensure_future(session.tools_call("slow", {"ms": 200, "tag": "unbounded"}))
        await clock.settle()
        clock.advance(10.0**9)
        assert await call == "done unbounded"
    finally:
        await session.close()


@pytest.mark.parametrize("also_cancelled", [False, True], ids=["timed-out", "also-cancelled"])
async def test_time_out_runs_on_the_package_clock_in_the_callers_own_task(clock, also_cancelled) -> None:
    session = MCPSession(StdioTransport(edge_command()), timeout=5.0)
    await session.initialize()
    try:
        before = asyncio.all_tasks()
        first = asyncio.ensure_future(session.tools_call("slow", {"ms": 600_000}))
        await clock.settle()
        queued = asyncio.ensure_future(session.tools_call("echo", {"message": "queued"}))  # waits for the lock
        await clock.settle()
        assert asyncio.all_tasks() - before == {first, queued}  # no task or timer of their own
        clock.advance(4.9)
        await clock.settle()
        assert not first.done() and not queued.done()
        clock.advance(0.1)
        if also_cancelled:  # a cancellation of its own besides the time-out's: that one wins
            first.cancel()
            with pytest.raises(asyncio.CancelledError):
                await first
        else:
            with pytest.raises(MCPError) as err:
                await first
            assert err.value.message == "mcp request 'tools/call' timed out after 5.0s"
            assert (err.value.details, err.value.retryable) == ({"method": "tools/call", "delivered": True}, False)
            assert isinstance(err.value.__cause__, TimeoutError)
            assert isinstance(err.value.__cause__.__cause__, asyncio.CancelledError)
        with pytest.raises(MCPError) as err:
            await queued
        assert (err.value.details, err.value.retryable) == ({"method": "tools/call", "delivered": False}, True)
        assert asyncio.current_task().cancelling() == 0
        assert await session.tools_call("echo", {"message": "after"}) == "after"
    finally:
        await session.close()


# Lines as servers write them, each read by both stdio transports as json.loads reads it (by the
# JSON reader's fast branch, those past 64 KiB a piece at a time): lone surrogates, integers of any
# length (int64's bounds in every schema, as schemas made from typed languages have them), NaN and the
# infinities json.loads accepts, numbers past a double's range.
_TOOLS = [{"name": f"t{i}", "description": f"tool \u00e9 {i}", "inputSchema": {"type": "object", "properties": {}}}
          for i in range(4000)]
_BOUNDED = [{"name": f"t{i}", "inputSchema": {"type": "object", "properties": {
    "n": {"type": "integer", "minimum": -(2**63), "maximum": 2**63 - 1}}}} for i in range(2000)]
READ_AS_JSON_LOADS = [
    '{"jsonrpc": "2.0", "id": 1, "result": {"content": [{"type": "text", "text": "Echo: m0"}]}}',
    ' \t{ "a" : [ 1 , 2.5 , -3 , true , false , null ] , "b" : { } , "c" : [ ] }\r',
    r'{"s": ["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20ac\ud83d\ude00", "\u0000", "é€😀", "\u00e9 and é"]}',
    r'{"lone": ["\ud800", "a\udc00b"], "after": 1}',
    '{"n": [0, -0, 1.5, -0.0, 1e5, 1E-5, 0.1, 123456789012345678, -123456789012345678, 1234567890123456789, '
    '18446744073709551616, 1.7976931348623157e308, 4.9e-324, 9007199254740993.0]}',
    '{"a": 1, "b": 2, "a": 3}',
    '{"deep": ' + "[" * 400 + "]" * 400 + "}",
    json.dumps({"jsonrpc": "2.0", "id": 2, "result": {"tools": _TOOLS}}),
    json.dumps({"jsonrpc": "2.0", "id": 3, "result": {"tools": _TOOLS, "odd": "\ud800"}}),
    '{"f": [NaN, Infinity, -Infinity, 1e400, -1e400, 1e-400, -1e-400, 1.7976931348623159e308]}',
    '{"n": [9223372036854775807, -9223372036854775808, 9223372036854775808, ' + "7" * 4300 + "]}",
    json.dumps({"jsonrpc": "2.0", "id": 4, "result": {"tools": _BOUNDED, "odd": ["\udc00", 10**40, float("nan")]}}),
]
LINES_SERVER = "import sys; sys.stdout.buffer.write(open(sys.argv[1], 'rb').read()); sys.stdout.flush(); sys.stdin.read()"


@pytest.mark.parametrize("which", ["tools", "legacy"])
async def test_lines_are_read_as_json_loads_reads_them(tmp_path, which) -> None:
    from quarlo.mcp import StdioTransport as LegacyTransport

    path = tmp_path / "lines.jsonl"
    path.write_text("".join(line + "\n" for line in READ_AS_JSON_LOADS), encoding="utf-8")
    if which == "tools":
        transport = StdioTransport(python_server(LINES_SERVER) + [str(path)])
    else:
        transport = LegacyTransport(sys.executable, ["-c", LINES_SERVER, str(path)])
    await transport.start()
    try:
        for line in READ_AS_JSON_LOADS:
            got, want = await transport.receive(), json.loads(line)
            assert got == want
            assert json.dumps(got) == json.dumps(want)  # member order, and int, float and bool apart
    finally:
        await transport.close()


@pytest.mark.parametrize("padding", [0, 100_000])
@pytest.mark.parametrize("which", ["tools", "legacy"])
async def test_integer_past_the_interpreters_digit_limit_is_a_line_that_does_not_decode(tmp_path, which, padding):
    from quarlo.mcp import MCPError as LegacyError
    from quarlo.mcp import StdioTransport as LegacyTransport

    line = '{"jsonrpc": "2.0", "id": 1, "result": {"pad": "' + "x" * padding + '", "n": ' + "1" * 5000 + "}}\n"
    path = tmp_path / "lines.jsonl"
    path.write_text(line + '{"after": 1}\n', encoding="utf-8")
    if which == "tools":
        transport = StdioTransport(python_server(LINES_SERVER) + [str(path)])
    else:
        transport = LegacyTransport(sys.executable, ["-c", LINES_SERVER, str(path)])
    await transport.start()
    try:
        with pytest.raises((MCPError, LegacyError)) as err:
            await transport.receive()
        if which == "tools":
            assert err.value.message == "mcp server sent a non-JSON line"
            assert err.value.details == {"line": line[:200]}
        else:
            assert "MCP server sent a line that does not decode as JSON (Exceeds the limit" in str(err.value)
        assert type(err.value.__cause__) is ValueError and "Exceeds the limit (4300 digits)" in str(err.value.__cause__)
        assert await transport.receive() == {"after": 1}
    finally:
        await transport.close()


class _Unset:
    """An "inputSchema" that reads as empty, moving the package's clock a tenth of a millisecond each
    time the session looks at it."""

    def __init__(self, clock, log, index):
        self.clock, self.log, self.index = clock, log, index

    def __bool__(self):
        self.clock.advance(0.0001)
        self.log.append(self.index)
        return False


class _PageTransport:
    """A transport of the caller's own whose server lists one page of the given tools."""

    def __init__(self, page):
        self.page, self.sent = page, None

    async def start(self):
        pass

    async def send(self, message):
        self.sent = message

    async def receive(self):
        result = {"protocolVersion": "2025-06-18"} if self.sent["method"] == "initialize" else {"tools": self.page}
        return {"jsonrpc": "2.0", "id": self.sent["id"], "result": result}

    async def close(self):
        pass


async def test_a_long_tools_list_page_is_checked_between_passes_of_the_loop(clock) -> None:
    log = []
    page = [{"name": f"t{i}", "inputSchema": _Unset(clock, log, i)} for i in range(3000)]
    session = MCPSession(_PageTransport(page))
    await session.initialize()

    async def ticks():
        while True:
            log.append("tick")
            await asyncio.sleep(0)

    ticker = asyncio.ensure_future(ticks())
    await asyncio.sleep(0)
    try:
        assert await session.tools_list() == page
    finally:
        ticker.cancel()
    checked = [n for n in log if n != "tick"]
    assert checked == list(range(3000))
    stretches = [len(s.split()) for s in " ".join(map(str, log)).split("tick")]
    assert max(stretches) <= 64  # the entries the check looks at in one step


async def test_server_requests_are_answered_up_to_the_budget(edge) -> None:
    assert await edge.tools_call("pings", {"count": 20}) == "16"
    assert await edge.tools_call("pings", {"count": 3}) == "3"
    assert await edge.tools_call("notify", {}) == "notified"


async def test_non_json_line_names_what_arrived_and_the_next_request_works(edge) -> None:
    with pytest.raises(MCPError) as err:
        await edge.tools_call("garbage", {})
    assert err.value.message == "mcp server sent a non-JSON line"
    assert err.value.details == {"line": "this is not json\n"}
    assert await edge.tools_call("echo", {"message": "still here"}) == "still here"


BANNER = "Server v1 listening on stdio"


async def test_a_server_that_prints_a_banner_and_exits_is_told_with_what_it_wrote() -> None:
    transport = StdioTransport(["/bin/sh", "-c", "echo '%s'" % BANNER])
    await transport.start()
    try:
        assert await transport._proc.wait() == 0
        with pytest.raises(MCPError) as err:
            await transport.send({"jsonrpc": "2.0", "id": 1, "method": "ping"})
        what, _, account = err.value.message.partition(": ")
        assert what in SERVER_GONE[1:]
        assert account == ("the server exited with status 0 and wrote nothing to its standard error; "
                           "unread on its standard output: 'Server v1 listening on stdio\\n'")
        assert err.value.details == {"returncode": 0, "stderr": [], "stdout": BANNER + "\n"}
        # What the account read stays for the receives, in order.
        with pytest.raises(MCPError) as err:
            await transport.receive()
        assert err.value.message == "mcp server sent a non-JSON line"
        assert err.value.details == {"line": BANNER + "\n"}
        with pytest.raises(MCPError) as err:
            await transport.receive()
        assert err.value.message == ("mcp server closed stdout: the server exited with status 0 and wrote nothing "
                                     "to its standard error")
    finally:
        await transport.close()
    # Over a session the handshake fails either way the banner meets it, and the banner is named.
    session = MCPSession(StdioTransport(["/bin/sh", "-c", "echo '%s'" % BANNER]), timeout=10.0)
    with pytest.raises(MCPError) as err:
        await session.initialize()
    assert BANNER + "\n" in (err.value.details.get("line"), err.value.details.get("stdout"))


async def test_large_messages_up_to_the_limit_and_past_it() -> None:
    session = MCPSession(StdioTransport(edge_command()), timeout=20.0)
    await session.initialize()
    try:
        big = await session.tools_call("big", {"size": 4_000_000})
        assert len(big) == 4_000_000
        with pytest.raises(MCPError) as err:
            await session.tools_call("big", {"size": 4_300_000})
        assert err.value.message == "mcp server sent a message too large to read"
        assert err.value.details == {"max_message_bytes": 4 * 1024 * 1024}
        assert type(err.value.__cause__) is ValueError
        assert re.fullmatch(r"line longer than the limit of 4194304 bytes: \d+ bytes read without a line feed",
                            str(err.value.__cause__))
    finally:
        await session.close()


async def test_stderr_chatter_goes_to_the_debug_log(edge, caplog) -> None:
    caplog.set_level(logging.DEBUG, logger="quarlo.tools.mcp.transport")
    assert await edge.tools_call("chatter", {"lines": 200}) == "chatted"

    def seen() -> bool:
        return any(r.getMessage() == "mcp server stderr: chatter line 199" for r in caplog.records)

    await wait_until(seen)


async def test_dying_server_fails_the_next_request_with_its_exit_status(edge) -> None:
    assert await edge.tools_call("exit", {}) == "bye"
    assert await edge._transport._proc.wait() == 3
    with pytest.raises(MCPError) as err:
        await edge.tools_call("echo", {"message": "x"})
    assert err.value.message.partition(": ")[0] in SERVER_GONE
    assert "the server exited with status 3" in err.value.message and err.value.details["returncode"] == 3


SERVER_GONE = ("mcp server closed stdout", "mcp server stdin write failed", "mcp server stdin is closed")
NO_DIRECTORY = "Error: None of the specified directories are accessible"


async def test_a_server_that_exits_at_once_is_named_with_its_status_and_last_error_lines(tmp_path) -> None:
    # The filesystem server exits with status 1 when none of its directories exists.
    transport = StdioTransport(filesystem_command(tmp_path / "missing"))
    session = MCPSession(transport, timeout=30.0)
    with pytest.raises(MCPError) as err:
        await session.initialize()
    what, _, account = err.value.message.partition(": ")
    assert what in SERVER_GONE
    assert account.startswith("the server exited with status 1; the last lines of its standard error:\n")
    assert account.endswith("\n  " + NO_DIRECTORY)
    assert err.value.details["returncode"] == 1 and err.value.details["stderr"][-1] == NO_DIRECTORY


# A send whose bytes the pipe cannot take before the server exits: the pipe's own error is the
# cause, and asyncio's record of that error is left retrieved (an unretrieved one is logged when it
# is collected, after the loop has ended).
SEND_TO_A_DYING_SERVER = """
import asyncio, gc, json, logging, sys
from quarlo.tools.mcp import MCPError, StdioTransport
logged = []
class Keep(logging.Handler):
    def emit(self, record):
        logged.append(record.getMessage())
logging.getLogger("asyncio").addHandler(Keep())
async def main():
    transport = StdioTransport(sys.argv[1:])
    await transport.start()
    try:
        await transport.send({"jsonrpc": "2.0", "id": 1, "method": "ping", "params": {"pad": "x" * 4_000_000}})
    except MCPError as e:
        return e.message, e.details, type(e.__cause__).__name__
    finally:
        await transport.close()
message, details, cause = asyncio.run(main())
gc.collect()
print(json.dumps({"message": message, "details": details, "cause": cause, "logged": logged}))
"""


def test_a_send_the_dying_server_cannot_take_leaves_no_error_unretrieved(tmp_path) -> None:
    out = json.loads(run_child(SEND_TO_A_DYING_SERVER, *filesystem_command(tmp_path / "missing")))
    assert out["message"].startswith(("mcp server stdin write failed: the server exited with status 1",
                                      "mcp server stdin is closed: the server exited with status 1"))
    assert out["details"] == {"returncode": 1, "stderr": [f"Warning: Cannot access directory {tmp_path / 'missing'}, "
                                                          "skipping", NO_DIRECTORY]}
    assert out["logged"] == []


async def test_pagination_limits() -> None:
    for options, expected in [(("pages=1000", "tools=0"), None), (("pages=1001", "tools=0"), "past the page limit")]:
        session = MCPSession(StdioTransport(edge_command(*options)))
        await session.initialize()
        try:
            if expected is None:
                assert len(await session.tools_list()) == 10
            else:
                with pytest.raises(MCPError) as err:
                    await session.tools_list()
                assert err.value.details == {"max_pages": 1000}
        finally:
            await session.close()
    session = MCPSession(StdioTransport(edge_command("pages=4", "tools=2")))
    await session.initialize()
    try:
        names = [t["name"] for t in await session.tools_list()]
        assert names[10:] == ["t0_0", "t0_1", "t1_0", "t1_1", "t2_0", "t2_1", "t3_0", "t3_1"]
    finally:
        await session.close()
    session = MCPSession(StdioTransport(edge_command("repeat")))
    await session.initialize()
    try:
        with pytest.raises(MCPError) as err:
            await session.tools_list()
        assert err.value.message == "mcp server repeated a tools/list cursor"
        assert err.value.details == {"cursor": "c:1", "pages": 1}
    finally:
        await session.close()


REPLIES = r"""
import json, sys
for line in sys.stdin:
    msg = json.loads(line)
    if "id" not in msg or "method" not in msg:
        continue
    i, m = msg["id"], msg["method"]
    out = []
    if m == "initialize":
        out.append({"jsonrpc": "2.0", "id": i, "result": {"protocolVersion": "2024-11-05"}})
    elif m == "ping":
        out += [{"jsonrpc": "2.0", "id": None, "result": {}}, {"jsonrpc": "2.0", "id": str(i), "result": {}},
                {"jsonrpc": "2.0", "id": i, "method": "roots/list"}, {"jsonrpc": "2.0", "id": i, "method": "ping"},
                {"jsonrpc": "2.0", "id": i, "error": {"code": -32602, "message": "Invalid params", "data": 7},
                 "result": {}}]
    elif m == "tools/call":
        out.append({"jsonrpc": "2.0", "id": i})
    for o in out:
        sys.stdout.write(json.dumps(o) + "\n")
    sys.stdout.flush()
"""


async def test_reply_matching_rules() -> None:
    session = MCPSession(StdioTransport(python_server(REPLIES)))
    await session.initialize()
    try:
        assert session.server_protocol_version == "2024-11-05"
        with pytest.raises(MCPError) as err:
            await session.ping()
        assert err.value.message == "mcp error -32602: Invalid params"
        assert err.value.details == {"code": -32602, "message": "Invalid params", "data": 7}
        assert err.value.retryable is True
        # An answer with neither a result nor an error is a fault of the server, never an empty result.
        with pytest.raises(MCPError) as err:
            await session.tools_call("anything", {})
        assert err.value.message == "mcp server answered request 'tools/call' (id 3) with neither \"result\" nor \"error\""
        assert err.value.details == {"message": "{'jsonrpc': '2.0', 'id': 3}"}
        assert err.value.retryable is False
        with pytest.raises(MCPError, match="Invalid params"):
            await session.ping()
    finally:
        await session.close()


async def test_failed_handshake_closes_the_transport_and_can_be_retried(tmp_path) -> None:
    transport = StdioTransport(python_server("import sys; sys.stdin.readline()"))
    session = MCPSession(transport, timeout=5.0)
    with pytest.raises(MCPError) as err:
        await session.initialize()
    assert err.value.message == "mcp server closed stdout: the server exited with status 0 and wrote nothing to its standard error"
    assert transport._proc is None
    assert not hasattr(session, "server_protocol_version")


async def test_close_kills_a_server_that_ignores_sigterm() -> None:
    source = "import signal, sys, time; signal.signal(signal.SIGTERM, signal.SIG_IGN); print('ready', flush=True); time.sleep(60)"
    transport = StdioTransport(python_server(source))
    await transport.start()
    await asyncio.wait_for(transport._proc.stdout.readline(), 10)
    proc = transport._proc
    await transport.close()
    assert proc.returncode == -9
    await transport.close()
    with pytest.raises(MCPError, match="stdio transport not started"):
        await transport.receive()


async def test_transport_send_and_receive_errors() -> None:
    transport = StdioTransport(python_server("import sys\nfor l in sys.stdin:\n    sys.stdout.write(l)\n    sys.stdout.flush()"), max_message_bytes=64)
    with pytest.raises(MCPError, match="stdio transport not started"):
        await transport.send({})
    await transport.start()
    try:
        with pytest.raises(TypeError):
            await transport.send({"x": object()})
        await transport.send({"t": "\u00e9"})
        assert await transport.receive() == {"t": "\u00e9"}
        await transport.send({"t": "y" * 100})
        with pytest.raises(MCPError) as err:
            await transport.receive()
        assert err.value.details == {"max_message_bytes": 64}
        assert type(err.value.__cause__) is ValueError
        assert str(err.value.__cause__) == "line longer than the limit of 64 bytes: 109 bytes before its line feed"
        await transport.send([1, 2])
        with pytest.raises(MCPError) as err:
            await transport.receive()
        assert err.value.message == "mcp server sent a non-object message"
    finally:
        await transport.close()


def test_errors() -> None:
    plain = MCPError("m")
    assert (plain.code, plain.details, plain.retryable, str(plain)) == ("MCP_ERROR", {}, True, "m")
    assert MCPError("n").details is not plain.details
    flagged = MCPError("m", details={"a": 1}, retryable=False)
    assert flagged.retryable is False and flagged.details == {"a": 1} and ToolError.retryable is True
    with pytest.raises(TypeError):
        MCPError("m", {"a": 1})  # type: ignore[misc]
    tool = MCPToolError("t", "")
    assert tool.message == "Execution failed for tool 't': " and tool.details == {"tool": "t", "reason": ""}
    assert isinstance(plain, ToolError) and not isinstance(plain, ToolExecutionError)


MALFORMED = r"""
import json, sys
reply = sys.argv[1].replace("DEEP", "[" * 100000 + "]" * 100000)
for line in sys.stdin:
    msg = json.loads(line)
    if "id" not in msg:
        continue
    i = msg["id"]
    if msg["method"] in ("initialize", "ping"):
        sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": i, "result": {"protocolVersion": "2025-06-18"}}) + "\n")
    else:
        sys.stdout.write('{"jsonrpc": "2.0", "id": %d, "result": %s}\n' % (i, reply))
    sys.stdout.flush()
"""


@pytest.mark.parametrize("reply, operation, message", [
    ({"tools": "nope"}, "tools_list", 'mcp server sent a tools/list "tools" member of type str, expected a list'),
    ({"tools": [{"name": "a"}, 7]}, "tools_list", "mcp server sent tools/list entry 1 of type int, expected an object"),
    ({"tools": [{"name": ["a"]}]}, "tools_list", 'tools/list entry 0 with a "name" of type list, expected a string'),
    ({"tools": [{"name": "a", "inputSchema": "x"}]}, "tools_list", 'entry 0 with an "inputSchema" of type str'),
    ({"tools": [], "nextCursor": ["c"]}, "tools_list", 'a tools/list "nextCursor" of type list, expected a string'),
    ({"content": "text"}, "tools_call", 'a tools/call "content" member of type str, expected a list'),
])
async def test_malformed_replies_are_refused_naming_the_member(reply, operation, message) -> None:
    from quarlo.tools.mcp import MCPToolProvider

    session = MCPSession(StdioTransport(python_server(MALFORMED) + [json.dumps(reply)]))
    await session.initialize()
    try:
        call = session.tools_list() if operation == "tools_list" else session.tools_call("t", {})
        with pytest.raises(MCPError) as err:
            await call
        assert err.value.message.startswith("mcp server sent ") and message in err.value.message
        assert err.value.details["received"] == err.value.message.split(" of type ")[1].split(",")[0]
        assert err.value.retryable is (operation == "tools_list")  # the server ran the call already
        if operation == "tools_list":
            provider = MCPToolProvider(session, name="bad")
            with pytest.raises(MCPError):
                await provider.refresh()
            assert await provider.list_tools() == []
    finally:
        await session.close()


async def test_deeply_nested_reply_is_an_mcp_error_and_the_session_goes_on() -> None:
    session = MCPSession(StdioTransport(python_server(MALFORMED) + ['{"tools": DEEP}']))
    await session.initialize()
    try:
        with pytest.raises(MCPError) as err:
            await session.tools_list()
        assert err.value.message == "mcp server sent a message nested deeper than the recursion limit allows"
        assert err.value.details["line"].startswith('{"jsonrpc": "2.0"') and len(err.value.details["line"]) == 200
        assert await session.ping() is True
    finally:
        await session.close()


# A member after the deep one: the object grows while the deep value is already in it, which the
# reader once answered by copying that value through the stack until the host crashed. Padded past
# 256 KiB, the line is read on a worker thread; short, on the loop.
CHILD_DEEP_REPLIES = r"""
import asyncio, sys
from quarlo.mcp import StdioTransport as LegacyTransport
from quarlo.tools.mcp import MCPError, MCPSession, StdioTransport

SERVER = '''
import json, sys
deep = '{"a": "' + "x" * int(sys.argv[1]) + '", "b": ' + "[" * 100000 + "]" * 100000 + ', "c": 1}'
if sys.argv[2] == "legacy":
    print(deep + "\\n{}", flush=True)
for line in sys.stdin:
    msg = json.loads(line)
    if "id" not in msg:
        continue
    if msg["method"] in ("initialize", "ping"):
        reply = json.dumps({"protocolVersion": "2025-06-18"})
    else:
        reply = deep
    sys.stdout.write('{"jsonrpc": "2.0", "id": %d, "result": %s}\\n' % (msg["id"], reply))
    sys.stdout.flush()
'''

async def main():
    session = MCPSession(StdioTransport([sys.executable, "-c", SERVER, sys.argv[1], "session"]))
    await session.initialize()
    try:
        try:
            await session.tools_list()
        except MCPError as err:
            print(err.message, "|", err.__cause__)
        print(await session.ping())
    finally:
        await session.close()
    legacy = LegacyTransport(sys.executable, ["-c", SERVER, sys.argv[1], "legacy"])
    await legacy.start()
    try:
        try:
            await legacy.receive()
        except Exception as err:
            print(err.message, "|", err.__cause__)
        print(await legacy.receive())
    finally:
        await legacy.close()

asyncio.run(main())
"""


@pytest.mark.parametrize("padding", [0, 300_000])
def test_deep_value_followed_by_members_is_refused_without_crashing(padding) -> None:
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    out = subprocess.run([sys.executable, "-c", CHILD_DEEP_REPLIES, str(padding)], env=env,
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    deep_start = len('{"a": "') + padding + len('", "b": ')  # where the brackets start in the reply
    session_line = len('{"jsonrpc": "2.0", "id": 2, "result": ')

    def refusal(char):  # the 1001st level opens at `char`
        return ("JSON nested too deeply: arrays and objects nest at most 1000 levels, and level 1001 opens at "
                "line 1 column %d (char %d)" % (char + 1, char))

    assert out.stdout.splitlines() == [
        "mcp server sent a message nested deeper than the recursion limit allows | "
        + refusal(session_line + deep_start + 998),
        "True",
        "MCP server sent a message nested deeper than the recursion limit allows | " + refusal(deep_start + 999),
        "{}",
    ]


async def test_command_is_copied_at_construction() -> None:
    command = python_server("import json, sys; print(json.dumps({'argv': sys.argv[1:]}), flush=True)")
    transport = StdioTransport(command)
    command.append("added-later")
    await transport.start()
    try:
        assert await transport.receive() == {"argv": []}
        assert "added-later" not in transport._command
    finally:
        await transport.close()


# Both stdio transports started and closed over and over with a working directory, in a child
# process (a lost reference to the directory ends in a crash). A plain str is reused throughout: its
# reference count must come back to where it was after each round. A str subclass that reports its
# own destruction is made afresh each round: the transport holds it until it is closed and dropped.
CWD_CHILD = r"""
import asyncio, gc, sys
from quarlo.mcp.stdio import StdioTransport as LegacyTransport
from quarlo.tools.mcp.transport import StdioTransport

class Probe(str):
    def __del__(self):
        print("destroyed", flush=True)

which, where = sys.argv[1], sys.argv[2]

def transport(cwd):
    if which == "tools":
        return StdioTransport([sys.executable, "-c", "pass"], cwd=cwd)
    return LegacyTransport(sys.executable, ["-c", "pass"], cwd=cwd)

async def round_trip(make_cwd):
    t = transport(make_cwd())  # the transport alone holds it
    try:
        await t.start()
        print("started", flush=True)
    except FileNotFoundError:
        print("refused", flush=True)
    await t.close()
    print("closed", flush=True)

async def main():
    plain = where
    for _ in range(12):
        await round_trip(lambda: Probe(where))
        gc.collect()
        print("collected", flush=True)
        before = sys.getrefcount(plain)
        await round_trip(lambda: plain)
        gc.collect()
        assert sys.getrefcount(plain) == before, ("refcount", sys.getrefcount(plain), before)

asyncio.run(main())
"""


@pytest.mark.parametrize("which", ["tools", "legacy"])
@pytest.mark.parametrize("missing", [False, True], ids=["existing-dir", "missing-dir"])
def test_working_directory_is_held_until_close_and_let_go_after(tmp_path, which, missing) -> None:
    where = str(tmp_path / "absent") if missing else str(tmp_path)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", CWD_CHILD, which, where], capture_output=True, text=True,
                         env=env, timeout=120)
    assert out.returncode == 0, (out.returncode, out.stdout[-2000:], out.stderr[-2000:])
    outcome = "refused" if missing else "started"
    assert out.stdout.split() == [outcome, "closed", "destroyed", "collected", outcome, "closed"] * 12
