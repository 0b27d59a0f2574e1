"""One agent run end to end through the OpenAI-compatible adapter against the stand-in server."""
import json

from quarlo.providers import OpenAICompatibleProvider
from quarlo.runtime.agent import AgentRequest, AgentRuntime, AgentStatus
from quarlo.tools import tool
from quarlo.tools.builtin import CalculatorTool


@tool
def city_time(city: str) -> str:
    """The local time of a city."""
    return f"14:05 in {city}"


def tool_call(id, name, arguments):
    return {"id": id, "type": "function", "function": {"name": name, "arguments": json.dumps(arguments)}}


async def test_tool_calls_over_the_wire_then_a_streamed_chat(standin):
    standin.queue("/chat/completions",
                  standin.json(200, standin.chat(None, tool_calls=[
                      tool_call("c1", "calculator", {"expression": "17*3"}),
                      tool_call("c2", "city_time", {"city": "Zürich"})], finish="tool_calls")),
                  standin.json(200, standin.chat("51, and it is 14:05 in Zürich.")),
                  standin.sse([standin.chunk("Gern "), standin.chunk("geschehen."), "data: [DONE]\n\n"]))
    provider = OpenAICompatibleProvider(api_key="sk-test", model="m", base_url=standin.url)
    rt = AgentRuntime(provider=provider, tools=[CalculatorTool(), city_time])
    r = await rt.execute(AgentRequest("tool", "17*3, and the time in Zürich?", conversation_id="u1"))
    assert (r.status, r.output, r.iterations) == (AgentStatus.COMPLETED, "51, and it is 14:05 in Zürich.", 2)
    assert [(c.name, c.result, c.success) for c in r.calls] == [("calculator", 51.0, True),
                                                                ("city_time", "14:05 in Zürich", True)]
    assert r.usage.total_tokens == 16

    first, second = standin.requests[0].json(), standin.requests[1].json()
    assert [t["function"]["name"] for t in first["tools"]] == ["calculator", "city_time"]
    assert first["tool_choice"] == "auto"
    assert [m["role"] for m in second["messages"]] == ["user", "assistant", "tool", "tool"]
    assert second["messages"][1]["tool_calls"][1]["function"]["name"] == "city_time"
    assert second["messages"][3] == {"role": "tool", "content": "14:05 in Zürich", "tool_call_id": "c2"} or \
        second["messages"][3]["tool_call_id"] == "c2"

    chunks = [c async for c in rt.stream(AgentRequest("chat", "Danke!", conversation_id="u1"))]
    assert [c.delta for c in chunks] == ["Gern ", "geschehen.", ""] and chunks[-1].finish_reason == "stop"
    prompt = standin.requests[2].json()["messages"][-1]["content"]
    assert prompt.startswith("user: 17*3, and the time in Zürich?\nassistant: 51, and it is 14:05 in Zürich.")
    assert prompt.endswith("\nuser: Danke!")


async def test_malformed_tool_arguments_from_the_wire_end_the_run_with_a_clear_error(standin):
    broken = {"id": "c9", "type": "function", "function": {"name": "calculator", "arguments": "{\"expression\": "}}
    standin.queue("/chat/completions", standin.json(200, standin.chat(None, tool_calls=[broken], finish="tool_calls")))
    provider = OpenAICompatibleProvider(api_key="sk-test", model="m", base_url=standin.url)
    r = await AgentRuntime(provider=provider, tools=[CalculatorTool()]).execute(AgentRequest("tool", "x"))
    assert r.status == AgentStatus.ERROR and "malformed JSON arguments" in r.output and r.calls == []
