"""The adapters' numbers: token totals past 64 bits, one rule for attempt counts at construction,
retries without a wait that still give the event loop its turn, and back-off waits past 64 bits
named exactly in the retry warnings; the generation options a request body carries and the numbers
of an embedding reply, each refused naming it when it is none."""
import asyncio
import math
import re

import pytest

from loop_steps import LoopPasses
from quarlo.core.types import Message
from quarlo.http import HTTPError
from quarlo.providers import (AnthropicProvider, GeminiProvider, OllamaProvider, OpenAICompatibleProvider,
                              OpenRouterProvider)

MESSAGES = [Message(role="user", content="hi")]
BIG = 2**63 - 1


@pytest.mark.parametrize("usage, total", [
    ({"input_tokens": BIG, "output_tokens": 1}, 2**63),
    ({"input_tokens": BIG, "output_tokens": BIG}, 2 * BIG),
    ({"input_tokens": -2**63, "output_tokens": -1}, -2**63 - 1),
    ({"input_tokens": 12, "output_tokens": 30}, 42),
])
def test_the_anthropic_total_is_the_exact_sum(usage, total):
    p = AnthropicProvider("sk-test")
    reply = p._parse_chat_response({"content": [{"type": "text", "text": "x"}], "usage": usage})
    assert (reply.usage.input_tokens, reply.usage.output_tokens, reply.usage.total_tokens) == (
        usage["input_tokens"], usage["output_tokens"], total)


async def test_the_total_of_a_reply_read_off_the_wire_is_exact(standin):
    standin.queue("/messages", standin.json(200, {"content": [], "usage": {"input_tokens": BIG, "output_tokens": BIG}}))
    p = AnthropicProvider("sk-test", base_url=standin.url)
    reply = await p.chat(MESSAGES)
    assert reply.usage.total_tokens == 2 * BIG


def make(cls, **kw):
    if cls is GeminiProvider:
        return cls("AIza-test", **kw)
    if cls is OllamaProvider:
        return cls(**kw)
    return cls("sk-test", **kw)


ADAPTERS = [OpenAICompatibleProvider, OllamaProvider, OpenRouterProvider, AnthropicProvider, GeminiProvider]


@pytest.mark.parametrize("cls", ADAPTERS, ids=lambda c: c.__name__)
@pytest.mark.parametrize("value", [0, -1, -2**64])
def test_an_attempt_count_below_one_is_refused_when_built(cls, value):
    with pytest.raises(ValueError, match="^max_retries must be at least 1$"):
        make(cls, max_retries=value)
    assert make(cls, max_retries=1)._max_retries == 1
    assert make(cls, max_retries=2**64)._max_retries == 2**64


@pytest.mark.parametrize("cls, param", [(AnthropicProvider, "max_retries"), (GeminiProvider, "max_retries"),
                                        (GeminiProvider, "timeout_retries")])
def test_a_nan_attempt_count_is_refused_naming_it(cls, param):
    with pytest.raises(TypeError, match=rf"^{param} must be an int, not float \(nan\)$"):
        make(cls, **{param: math.nan})


async def _ticking(operation, seconds):
    """Runs `operation` under wait_for(seconds) beside a task that counts the loop's passes."""
    async with LoopPasses() as passes:
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(operation, seconds)
    return passes.count


class _Always:
    """A queue of answers that never runs out."""

    def __init__(self, answer):
        self.answer = answer

    def pop(self, _index):
        return self.answer

    def __bool__(self):
        return True


def _gemini(standin, **kw):
    class Local(GeminiProvider):
        BASE_URL = standin.url

    return Local("AIza-test", retry_waits=[0], **kw)


def _openai(standin, **kw):
    return OpenAICompatibleProvider("sk-test", base_url=standin.url, **kw)


def _anthropic(standin, **kw):
    return AnthropicProvider("sk-test", base_url=standin.url, **kw)


GEMINI = "/v1/models/gemini-2.0-flash:"


# Every adapter's status retries, each answered with a retryable status for ever. Gemini's waits are
# set to 0; the others wait 1, 2, 4... seconds, which the auto-advancing clock passes at once.
@pytest.mark.parametrize("build, path, status, call", [
    pytest.param(_gemini, GEMINI + "generateContent", 503, "chat", id="gemini-chat"),
    pytest.param(_gemini, GEMINI + "streamGenerateContent?alt=sse", 503, "stream", id="gemini-stream"),
    pytest.param(_openai, "/v1/chat/completions", 429, "chat", id="openai-chat"),
    pytest.param(_anthropic, "/v1/messages", 529, "chat", id="anthropic-chat"),
    pytest.param(_anthropic, "/v1/messages", 500, "stream", id="anthropic-stream"),
])
async def test_a_status_retry_without_a_wait_lets_the_loop_run(standin, clock, build, path, status, call):
    clock.auto_advance()
    standin.answers[path] = _Always(standin.json(status, {"error": "busy"}))
    p = build(standin, max_retries=2**64)
    if call == "chat":
        assert await _ticking(p.chat(MESSAGES), 0.5) > 10
    else:
        stream = p.stream("hi")
        assert await _ticking(stream.__anext__(), 0.5) > 10
        await stream.aclose()
    assert len(standin.requests) > 10  # attempt after attempt, not one attempt and a real wait


@pytest.mark.parametrize("build, path, vendor", [(_openai, "/v1/chat/completions", "OpenAI-compatible"),
                                                 (_anthropic, "/v1/messages", "Anthropic")], ids=["openai", "anthropic"])
async def test_a_retry_warning_names_a_wait_past_64_bits_exactly(standin, clock, caplog, build, path, vendor):
    clock.auto_advance()
    standin.answers[path] = _Always(standin.json(503, {}))
    with pytest.raises(HTTPError):
        await build(standin, max_retries=1026).chat(MESSAGES)
    shown = {r.getMessage() for r in caplog.records}
    # the doubled wait stops growing at 2**1000 s, and never wraps or turns infinite
    for n, wait in [(63, 2**63), (64, 2**64), (1000, 2**1000), (1024, 2**1000)]:
        assert f"{vendor} HTTP 503 on attempt {n + 1}/1026, retrying in {wait}s" in shown


# ---- the generation options a request body carries ----

REFUSED_OPTIONS = [
    ("max_tokens", math.nan), ("max_output_tokens", math.inf), ("temperature", math.nan), ("temperature", math.inf),
    ("top_p", math.nan), ("presence_penalty", -math.inf),
]


@pytest.mark.parametrize("option, value", REFUSED_OPTIONS, ids=lambda v: repr(v))
@pytest.mark.parametrize("build", [_openai, _anthropic, _gemini], ids=["openai", "anthropic", "gemini"])
@pytest.mark.parametrize("call", ["complete", "chat"])
async def test_an_option_no_request_body_can_carry_is_refused_before_sending(standin, build, call, option, value):
    # JSON has no NaN or infinity: refused naming the option and the value, and nothing goes out.
    provider = build(standin)
    if option == "presence_penalty" and build is _anthropic:
        pytest.skip("the Anthropic body carries no penalty")
    given = "P" if call == "complete" else MESSAGES
    with pytest.raises(ValueError, match=rf"^{option} must be finite .*, not {re.escape(repr(value))}$"):
        await getattr(provider, call)(given, **{option: value})
    assert standin.requests == []


def _schema(bound):
    return {"type": "object", "properties": {"x": {"type": "number", "maximum": bound}}}


TOOL = {"name": "f", "description": "d", "parameters": _schema(math.inf)}
FORMAT = {"type": "json_schema", "json_schema": {"name": "s", "schema": _schema(math.nan)}}

# A float JSON cannot write anywhere in the body: in a list option, a seed, a tool's schema, a
# response format. (call, the arguments, the value refused, a part of the place named)
NESTED = [
    ("complete", {"stop": [math.nan]}, math.nan, "[0]"),
    ("complete", {"seed": math.inf}, math.inf, "seed"),
    ("chat", {"tools": [TOOL]}, math.inf, "['maximum']"),
    ("chat", {"response_format": FORMAT}, math.nan, "['maximum']"),
]


@pytest.mark.parametrize("call, arguments, value, place", NESTED, ids=["stop", "seed", "tool-schema", "format-schema"])
@pytest.mark.parametrize("build", [_openai, _anthropic, _gemini], ids=["openai", "anthropic", "gemini"])
async def test_a_float_no_request_body_can_carry_is_refused_wherever_it_sits(standin, build, call, arguments, value,
                                                                             place):
    if "seed" in arguments and build is _anthropic:
        pytest.skip("the Anthropic body carries no seed")
    provider = build(standin)
    given = "P" if call == "complete" else MESSAGES
    with pytest.raises(ValueError) as info:
        await getattr(provider, call)(given, **arguments)
    text = str(info.value)
    assert text.endswith(" must be finite (a request body holds no NaN or infinity), not " + repr(value)), text
    assert place in text.partition(" must be")[0], text
    assert standin.requests == []


# Every other value goes out as the caller gave it, of any kind and range: the vendor reads it.
SENT_OPTIONS = [
    ("max_tokens", 1.5), ("max_tokens", "100"), ("max_tokens", True), ("max_tokens", 0), ("max_tokens", -1),
    ("max_tokens", 2**64), ("temperature", -1), ("temperature", "0.5"), ("top_p", 1.5),
]


@pytest.mark.parametrize("option, value", SENT_OPTIONS, ids=lambda v: repr(v))
@pytest.mark.parametrize("call", ["complete", "chat"])
async def test_an_option_of_any_other_value_goes_out_as_given(standin, call, option, value):
    standin.queue("/chat/completions", standin.json(200, standin.chat("ok")))
    given = "P" if call == "complete" else MESSAGES
    await getattr(_openai(standin), call)(given, **{option: value})
    body = standin.requests[0].json()
    assert body[option] == value and type(body[option]) is type(value)


async def test_the_options_a_body_carries_go_out_as_written(standin):
    standin.queue("/chat/completions", standin.json(200, standin.chat("ok")))
    await _openai(standin).complete("P", max_tokens=2**63 - 1, temperature=0, top_p=1, presence_penalty=-2.5)
    body = standin.requests[0].json()
    assert (body["max_tokens"], body["temperature"], body["top_p"], body["presence_penalty"]) == (2**63 - 1, 0, 1, -2.5)


@pytest.mark.parametrize("component", [None, "1", True, [1.0]], ids=repr)
async def test_an_embedding_reply_component_that_is_no_number_is_refused_naming_its_place(standin, component):
    standin.queue("/embeddings", standin.json(200, {"data": [{"embedding": [0.5, component], "index": 0}]}))
    with pytest.raises(TypeError, match=re.escape(f"embedding[1] of the reply must be a number, not "
                                                  f"{type(component).__name__} ({component!r})")):
        await _openai(standin, embedding_model="e").embed("a")
