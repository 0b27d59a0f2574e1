"""Parsers fed by model output take any text a model can send: lone surrogates (a "\\ud800" JSON
escape on the wire), NUL, markers in odd places, deep nesting. Each either answers or fails with its
own documented error; none raises an encoding error or a RecursionError."""
import itertools
import json

import pytest

from quarlo.memory.planner import LLMPlanner
from quarlo.memory.reranker.llm import _parse_score
from quarlo.providers.openai_compat import OpenAICompatibleProvider
from quarlo.runtime.agent.loops.react import _FINAL_RE, _FABRICATION_MARKER_RE, ReActLoop, _truncate_before
from quarlo.runtime.model.structured import StructuredOutputError, parse_structured

PIECES = ["\ud800", "\udfff", "\x00", "Final Answer: ", "Action: calc", "\nAction Input: ", '{"x": 1}', "\n",
          "é", "\U0001F600", "Observation: ", "0.7"]
# Every pair of pieces around a lone surrogate, plus a few whole replies.
TEXTS = ["".join(p) + "\ud800" for p in itertools.permutations(PIECES, 2)] + [
    json.loads('"Thought: \\ud800\\nAction: calc\\nAction Input: {\\"q\\": \\"\\ud800\\"}"'),
    "Final Answer: \udc00 done", "\ud800" * 50, ""]


class Anything:
    @classmethod
    def model_validate(cls, value):
        return value


def react_parsers(text):
    loop = ReActLoop()
    answer = loop._parse_final_answer(text)
    action = loop._parse_action(text)
    ReActLoop._action_precedes_final(text)
    for pattern in (_FINAL_RE, _FABRICATION_MARKER_RE):
        head = _truncate_before(text, pattern)
        assert text.startswith(head)
    return answer, action


def structured(text):
    try:
        parse_structured(text, Anything)
    except StructuredOutputError:
        pass


def tool_calls(text):
    provider = OpenAICompatibleProvider(api_key="k", base_url="http://127.0.0.1:9", model="m")

    def response(name, arguments):
        return {"choices": [{"message": {"content": text, "tool_calls": [
            {"id": "c1", "type": "function", "function": {"name": name, "arguments": arguments}}]},
            "finish_reason": "tool_calls"}]}

    for arguments in (json.dumps({"q": text}), json.dumps({"q": text}, ensure_ascii=False)):
        call = provider._parse_chat_response(response(text, arguments)).tool_calls[0]
        assert (call.name, call.arguments) == (text, json.loads(arguments))
    try:  # arguments that are not JSON at all: the adapter's own error
        provider._parse_chat_response(response("f", text))
    except ValueError as e:
        assert "malformed JSON arguments" in str(e)


def vendor_replies(text):
    from quarlo.providers.anthropic import AnthropicProvider
    from quarlo.providers.gemini import GeminiProvider
    anthropic = AnthropicProvider(api_key="k")._parse_chat_response({
        "content": [{"type": "text", "text": text}, {"type": "tool_use", "id": "t1", "name": text, "input": {"q": text}}],
        "stop_reason": "tool_use", "usage": {"input_tokens": 1, "output_tokens": 1}})
    gemini = GeminiProvider(api_key="k")._parse_chat_response({
        "candidates": [{"content": {"parts": [{"text": text}, {"functionCall": {"name": text, "args": {"q": text}}}]},
                        "finishReason": "STOP"}], "usageMetadata": {}})
    for reply in (anthropic, gemini):
        assert reply.text in (text, None) and reply.tool_calls[0].name == text
        assert reply.tool_calls[0].arguments == {"q": text}


def planner(text):
    LLMPlanner(provider=None)._parse_response(text, {}, question=text)


@pytest.mark.parametrize("parse", [react_parsers, structured, tool_calls, vendor_replies, _parse_score, planner],
                         ids=["react", "structured", "tool_calls", "vendor_replies", "rerank_score", "planner"])
def test_parsers_take_any_model_text(parse):
    failures = []
    for text in TEXTS:
        try:
            parse(text)
        except (UnicodeError, RecursionError, SystemError) as e:
            failures.append((text, repr(e)))
    assert failures == []


def test_react_keeps_surrogates_where_python_re_would():
    loop = ReActLoop()
    reply = "Thought: \ud800\nAction: calc\ud800\nAction Input: {\"q\": \"a\udfff\"}\nFinal Answer: b\ud800 "
    assert loop._parse_action(reply) == ("calc", '{"q": "a\udfff"}')
    assert loop._parse_final_answer(reply) == "b\ud800"
    assert ReActLoop._action_precedes_final(reply)
    assert _truncate_before(reply, _FINAL_RE) == reply[:reply.index("Final Answer")]


@pytest.mark.parametrize("text", ["[" * 100000, "[" * 100000 + "]" * 100000, '{"a": ' * 50000 + "1" + "}" * 50000],
                         ids=["open", "balanced", "objects"])
def test_structured_output_of_any_depth_is_a_structured_output_error(text):
    with pytest.raises(StructuredOutputError):
        parse_structured(text, Anything)
