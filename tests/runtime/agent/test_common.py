import logging

import pytest

from quarlo.core.types import ToolCall
from quarlo.runtime.agent import AgentRequest, AgentStatus, InMemoryConversationManager
from quarlo.runtime.agent.loops import common as C
from quarlo.tools import Tool, ToolRuntimeResult, tool


@tool
def echo(text: str) -> str:
    """Echo the text."""
    return text


class Guarded(Tool):
    name = "guarded"
    description = "Needs a permission."

    @property
    def required_permissions(self):
        return ["fs:read", "net:fetch:x"]

    async def execute(self, **kw):
        return "ran"


class Boom(Tool):
    name = "boom"
    description = "Fails."

    async def execute(self, **kw):
        raise ValueError("broken")


class FakeRuntime:
    def __init__(self, result=None, error=None):
        self.result, self.error, self.seen = result, error, []

    async def execute(self, tool_call, context):
        self.seen.append((tool_call, context))
        if self.error:
            raise self.error
        return self.result


async def test_direct_path_outcomes():
    tools = {"echo": echo, "guarded": Guarded(), "boom": Boom(), "none": None}
    assert await C.run_tool_call(None, tools, "echo", {"text": "hé"}) == ("hé", True)
    assert await C.run_tool_call(None, tools, "nope", {}) == ("Error: unknown tool 'nope'", False)
    assert await C.run_tool_call(None, tools, "none", {}) == ("Error: unknown tool 'none'", False)
    assert await C.run_tool_call(None, tools, "boom", {}) == ("Error: broken", False)
    text, ok = await C.run_tool_call(None, tools, "echo", {"bad": 1})
    assert text.startswith("Error: ") and ok is False
    denied = await C.run_tool_call(None, tools, "guarded", {}, ("fs:read",))
    assert denied == ("Error: permission denied for 'guarded': the agent's grant is missing ['net:fetch:x']", False)
    assert await C.run_tool_call(None, tools, "guarded", {}, ["fs:read", "tool:fetch:*"]) == ("ran", True)
    assert await C.run_tool_call(None, tools, "echo", {"text": "a"}, ()) == ("a", True)


async def test_runtime_path(caplog):
    ok = FakeRuntime(ToolRuntimeResult(call_id='agent', tool_name='echo', success=True, output={"v": 1}))
    args = {"text": "x"}
    assert await C.run_tool_call(ok, {"echo": echo}, "echo", args, ("a", "b")) == ({"v": 1}, True)
    call, ctx = ok.seen[0]
    assert isinstance(call, ToolCall) and call.id == "agent" and call.arguments is args
    assert ctx.user_permissions == ["a", "b"] and ctx.request_id == "agent" and not ctx.cancellation_token.is_cancelled

    with caplog.at_level(logging.WARNING, logger="quarlo.runtime.agent.loops.common"):
        refused = await C.run_tool_call(ok, {"b": echo, "a": echo}, "zz", {})
    assert refused == ("Error: tool 'zz' is not in this agent's toolset (offered: ['a', 'b'])", False)
    assert len(caplog.records) == 1 and len(ok.seen) == 1
    assert (await C.run_tool_call(ok, {}, "zz", {}))[0].endswith("(offered: [])")
    assert (await C.run_tool_call(ok, {}, "zz", {}, enforce_membership=False))[1] is True


@pytest.mark.parametrize("result, expected", [
    (ToolRuntimeResult(call_id='agent', tool_name='echo', success=False), "Error: tool failed"),
    (ToolRuntimeResult(call_id='agent', tool_name='echo', success=False, error_code="ToolTimeoutError"), "Error: ToolTimeoutError"),
    (ToolRuntimeResult(call_id='agent', tool_name='echo', success=False, error_code="X", error_message="slow"), "Error: slow"),
])
async def test_runtime_failures_become_text(result, expected):
    assert await C.run_tool_call(FakeRuntime(result), {"echo": echo}, "echo", {}) == (expected, False)


async def test_runtime_raising_and_cancellation():
    assert await C.run_tool_call(FakeRuntime(error=KeyError("")), {"echo": echo}, "echo", {}) == ("Error: ''", False)
    import asyncio
    with pytest.raises(asyncio.CancelledError):
        await C.run_tool_call(FakeRuntime(error=asyncio.CancelledError()), {"echo": echo}, "echo", {})


def test_metadata_readers_and_error_result():
    r = AgentRequest("chat", "x", metadata={"temperature": None, "other": 1, "instructions": 12})
    assert C._options(r) == {"temperature": None}
    assert C._options(AgentRequest("chat", "x")) == {}
    assert C._instructions(r) == "12"
    assert C._instructions(AgentRequest("chat", "x", metadata={"instructions": ""})) is None
    assert C._instructions(AgentRequest("chat", "x")) is None
    e = C._error_result(AgentRequest("weather", "x"), "chat", "nope")
    assert (e.output, e.name, e.type, e.iterations, e.calls, e.cost, e.status, e.metadata) == \
        ("nope", "weather", "chat", 0, [], 0.0, AgentStatus.ERROR, {"error": "nope"})
    assert C.DEFAULT_TOOL_PERMISSIONS == ("*",)
    assert C._GENERATION_OPTIONS == {"model", "temperature", "max_tokens", "top_p", "top_k", "stop_sequences"}


async def test_history_adapters():
    assert await C._load_history(None, "c") == []
    m = InMemoryConversationManager()
    await m.add_message("c", {"content": "no role"})
    await m.add_message("c", {"role": "assistant"})
    got = await C._load_history(m, "c")
    assert [(x.role, x.content, x.metadata) for x in got] == [("user", "no role", {}), ("assistant", "", {})]
    await C._record_turn(None, "c", "u", "a")
    await C._record_turn(m, "d", "u", "a")
    assert await m.get_history("d") == [{"role": "user", "content": "u"}, {"role": "assistant", "content": "a"}]
