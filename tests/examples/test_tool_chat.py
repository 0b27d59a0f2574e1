"""The README's tool-calling chat (examples/tool_chat.py), end to end through the OpenAI-compatible
adapter against a loopback stand-in server, and offline against its scripted model."""
import importlib.util
import pathlib

import pytest
from openai_standin import ToolCallingModel

from quarlo.providers.openai_compat import OpenAICompatibleProvider

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "tool_chat.py"


@pytest.fixture(scope="module")
def tool_chat():
    spec = importlib.util.spec_from_file_location("tool_chat_example", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


async def test_tool_calls_round_trip_through_the_openai_compatible_adapter(tool_chat, loopback_server):
    ToolCallingModel.bodies = []
    srv = loopback_server(ToolCallingModel)
    provider = OpenAICompatibleProvider("sk-test", model="m", base_url=srv.url("/v1"))
    answer = await tool_chat.ask(provider, "6 times 7, and a half plus a quarter?")
    assert answer == "It is 42 and 0.75"
    first, second = ToolCallingModel.bodies
    assert [t["function"]["name"] for t in first["tools"]] == ["add", "multiply"]
    assert first["tools"][0]["function"]["parameters"]["required"] == ["a", "b"]
    # The second request carries the assistant's tool calls and one tool message per call, in order.
    roles = [m["role"] for m in second["messages"]]
    assert roles == ["system", "user", "assistant", "tool", "tool"]
    assert [c["id"] for c in second["messages"][2]["tool_calls"]] == ["call_1", "call_2"]
    assert [(m["tool_call_id"], m["content"]) for m in second["messages"][3:]] == [("call_1", "42"), ("call_2", "0.75")]


async def test_offline_stand_in_answers_with_the_tool_result(tool_chat, monkeypatch):
    monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    monkeypatch.delenv("QUARLO_BASE_URL", raising=False)
    assert await tool_chat.ask(tool_chat.make_provider(), "What is 1.5 plus 2?") == "The sum is 3.5."


async def test_an_endless_tool_loop_is_cut_off(tool_chat):
    class Looping(tool_chat.ScriptedModel):
        async def chat(self, messages, **kwargs):
            return await super().chat(messages[:2] + [messages[1]], **kwargs)

    with pytest.raises(RuntimeError, match="no answer after 2 rounds"):
        await tool_chat.ask(Looping(), "What is 1 plus 2?", max_rounds=2)
