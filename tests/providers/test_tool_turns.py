"""One conversation with earlier tool calls and their results, sent through each of the three wire formats
(OpenAI-compatible chat completions, Anthropic Messages, Gemini generateContent) to the stand-in server."""
import pytest

from quarlo.core.types import Message, ToolCall
from quarlo.providers import AnthropicProvider, GeminiProvider, OpenAICompatibleProvider, ProviderToolCall
from quarlo.runtime.model.contracts.messages import ChatMessage, MessageRole

QUESTION = "What is 2+3, and what time is it?"
TOOLS = [{"name": "add", "description": "adds", "parameters": {"type": "object", "properties": {}}},
         {"name": "now"}]


def core_messages():
    return [
        Message(role="system", content="Be brief."),
        Message(role="user", content=QUESTION),
        Message(role="assistant", content="", metadata={"tool_calls": [
            {"id": "c1", "name": "add", "arguments": {"a": 2, "b": 3}},
            {"id": "c2", "name": "now", "arguments": {}, "extras": {"thoughtSignature": "sig-2"}}]}),
        Message(role="tool", content="5", metadata={"tool_call_id": "c1", "tool_name": "add"}),
        Message(role="tool", content='{"time": "noon"}', metadata={"tool_call_id": "c2", "tool_name": "now"}),
    ]


def chat_messages():
    return [
        ChatMessage(role=MessageRole.SYSTEM, content="Be brief."),
        ChatMessage(role=MessageRole.USER, content=QUESTION),
        ChatMessage(role=MessageRole.ASSISTANT, content=None, tool_calls=[
            ToolCall(id="c1", name="add", arguments={"a": 2, "b": 3}), ToolCall(id="c2", name="now", arguments={})]),
        ChatMessage(role=MessageRole.TOOL, content="5", tool_call_id="c1", name="add"),
        ChatMessage(role=MessageRole.TOOL, content='{"time": "noon"}', tool_call_id="c2", name="now"),
    ]


def fed_back_messages():
    # The calls of an earlier ProviderResponse handed back as they came, with a text beside them.
    calls = [ProviderToolCall(id="c1", name="add", arguments={"a": 2, "b": 3}),
             ProviderToolCall(id="c2", name="now", arguments={}, extras={"thoughtSignature": "sig-2"})]
    return [
        Message(role="user", content=QUESTION),
        Message(role="assistant", content="Checking.", metadata={"tool_calls": calls}),
        Message(role="tool", content="5", metadata={"tool_call_id": "c1", "tool_name": "add"}),
        Message(role="tool", content='{"time": "noon"}', metadata={"tool_call_id": "c2", "tool_name": "now"}),
    ]


OPENAI_CALLS = [{"id": "c1", "type": "function", "function": {"name": "add", "arguments": '{"a": 2, "b": 3}'}},
                {"id": "c2", "type": "function", "function": {"name": "now", "arguments": "{}"}}]
OPENAI_RESULTS = [{"role": "tool", "tool_call_id": "c1", "content": "5"},
                  {"role": "tool", "tool_call_id": "c2", "content": '{"time": "noon"}'}]
ANTHROPIC_USES = [{"type": "tool_use", "id": "c1", "name": "add", "input": {"a": 2, "b": 3}},
                  {"type": "tool_use", "id": "c2", "name": "now", "input": {}}]
ANTHROPIC_RESULTS = [{"role": "user", "content": [{"type": "tool_result", "tool_use_id": "c1", "content": "5"}]},
                     {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "c2",
                                                   "content": '{"time": "noon"}'}]}]
GEMINI_RESULTS = [{"role": "user", "parts": [{"functionResponse": {"name": "add", "response": {"result": 5}}}]},
                  {"role": "user", "parts": [{"functionResponse": {"name": "now", "response": {"time": "noon"}}}]}]


def gemini_calls(signature):
    second = {"functionCall": {"name": "now", "args": {}}}
    if signature:
        second["thoughtSignature"] = "sig-2"
    return [{"functionCall": {"name": "add", "args": {"a": 2, "b": 3}}}, second]


CASES = {
    "core messages": (core_messages, {
        "openai": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": QUESTION},
                   {"role": "assistant", "content": None, "tool_calls": OPENAI_CALLS}] + OPENAI_RESULTS,
        "anthropic": ("Be brief.", [{"role": "user", "content": QUESTION},
                                    {"role": "assistant", "content": ANTHROPIC_USES}] + ANTHROPIC_RESULTS),
        "gemini": [{"role": "user", "parts": [{"text": "Be brief."}]}, {"role": "user", "parts": [{"text": QUESTION}]},
                   {"role": "model", "parts": gemini_calls(True)}] + GEMINI_RESULTS,
    }),
    "model-runtime records": (chat_messages, {
        "openai": [{"role": "system", "content": "Be brief."}, {"role": "user", "content": QUESTION},
                   {"role": "assistant", "content": None, "tool_calls": OPENAI_CALLS}] + OPENAI_RESULTS,
        "anthropic": ("Be brief.", [{"role": "user", "content": QUESTION},
                                    {"role": "assistant", "content": ANTHROPIC_USES}] + ANTHROPIC_RESULTS),
        "gemini": [{"role": "user", "parts": [{"text": "Be brief."}]}, {"role": "user", "parts": [{"text": QUESTION}]},
                   {"role": "model", "parts": gemini_calls(False)}] + GEMINI_RESULTS,
    }),
    "provider calls fed back": (fed_back_messages, {
        "openai": [{"role": "user", "content": QUESTION},
                   {"role": "assistant", "content": "Checking.", "tool_calls": OPENAI_CALLS}] + OPENAI_RESULTS,
        "anthropic": (None, [{"role": "user", "content": QUESTION},
                             {"role": "assistant", "content": [{"type": "text", "text": "Checking."}] + ANTHROPIC_USES}]
                      + ANTHROPIC_RESULTS),
        "gemini": [{"role": "user", "parts": [{"text": QUESTION}]},
                   {"role": "model", "parts": [{"text": "Checking."}] + gemini_calls(True)}] + GEMINI_RESULTS,
    }),
}


def run_openai(standin):
    standin.queue("/chat/completions", standin.json(200, standin.chat("5 at noon")))
    return OpenAICompatibleProvider("k", base_url=standin.url), lambda body: body["messages"]


def run_anthropic(standin):
    standin.queue("/messages", standin.json(200, {"content": [{"type": "text", "text": "5 at noon"}],
                                                  "stop_reason": "end_turn"}))
    return AnthropicProvider("k", base_url=standin.url), lambda body: (body.get("system"), body["messages"])


def run_gemini(standin):
    standin.queue("/models/gemini-2.0-flash:generateContent", standin.json(200, {
        "candidates": [{"content": {"role": "model", "parts": [{"text": "5 at noon"}]}, "finishReason": "STOP"}]}))
    cls = type("LocalGemini", (GeminiProvider,), {"BASE_URL": standin.url})
    return cls("k"), lambda body: body["contents"]


ADAPTERS = {"openai": run_openai, "anthropic": run_anthropic, "gemini": run_gemini}


@pytest.mark.parametrize("adapter", ADAPTERS)
@pytest.mark.parametrize("case", CASES)
async def test_earlier_tool_calls_and_results_map_into_each_wire_format(standin, case, adapter):
    make_messages, expected = CASES[case]
    provider, turns_of = ADAPTERS[adapter](standin)
    response = await provider.chat(make_messages(), tools=TOOLS, tool_choice="auto")
    assert response.text == "5 at noon" and response.finish_reason == "stop"
    [request] = standin.requests
    assert turns_of(request.json()) == expected[adapter]
