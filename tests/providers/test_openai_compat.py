import asyncio
import json
import logging
import socket
import threading
import urllib.error

import pytest

from quarlo.core.types import Message
from quarlo.errors.provider import ProviderDecodeError, ProviderError
from quarlo.http import HTTPError, HTTPClientError, HTTPConnectionError
from quarlo.providers import (LLMProvider, OllamaProvider, OpenAICompatibleProvider, OpenRouterProvider,
                              ProviderResponse, ProviderToolCall, ProviderUsage)
from quarlo.providers import openai_compat
from quarlo.providers.openai_compat import _GENERATION_OPTIONS, _STREAM_END, _generation_options

LOGGER = "quarlo.providers.openai_compat"


def provider(standin, **kw):
    kw.setdefault("api_key", "sk-test")
    return OpenAICompatibleProvider(base_url=standin.url, **kw)


# --- construction, presets, headers ---------------------------------------------------------------

def test_defaults_and_presets():
    p = OpenAICompatibleProvider("k")
    assert (p._api_key, p._model, p._timeout, p._max_retries, p._embedding_model) == ("k", "gpt-4o-mini", 60.0, 3, None)
    assert p._base_url == OpenAICompatibleProvider.DEFAULT_BASE_URL.rstrip("/")
    assert p._base_url.startswith("https://") and p._base_url.endswith("/v1")
    o = OllamaProvider()
    assert (o._api_key, o._model, o._base_url) == ("", "llama3.1", "http://localhost:11434/v1")
    assert o._headers() == {"Content-Type": "application/json"}
    r = OpenRouterProvider(api_key="k")
    assert r._base_url.startswith("https://") and r._base_url.endswith("/api/v1")
    assert isinstance(r, OpenAICompatibleProvider) and isinstance(r, LLMProvider)
    for cls in (OpenAICompatibleProvider, OpenRouterProvider):
        with pytest.raises(TypeError):
            cls()


def test_positional_arguments_in_order():
    p = OpenAICompatibleProvider("k", "m", "http://h/x///", 5, 2, "emb")
    assert (p._model, p._base_url, p._timeout, p._max_retries, p._embedding_model) == ("m", "http://h/x", 5.0, 2, "emb")


@pytest.mark.parametrize("base_url", [None, ""])
def test_missing_base_url_takes_the_class_default(base_url):
    class Custom(OpenAICompatibleProvider):
        DEFAULT_BASE_URL = "http://127.0.0.1:9/custom/"

    assert Custom("k", base_url=base_url)._base_url == "http://127.0.0.1:9/custom"
    assert OllamaProvider(base_url=base_url)._base_url == "http://localhost:11434/v1"


def test_headers():
    assert OpenAICompatibleProvider("")._headers() == {"Content-Type": "application/json"}
    h = OpenAICompatibleProvider("abc")._headers()
    assert h == {"Content-Type": "application/json", "Authorization": "Bearer abc"}
    h["X"] = "changed"
    assert "X" not in OpenAICompatibleProvider("abc")._headers()


@pytest.mark.parametrize("kw, word", [
    ({"timeout": "soon"}, "timeout"),
    ({"max_retries": 2.5}, "max_retries"),
    ({"model": 7}, "model"),
    ({"base_url": 3}, "base_url"),
])
def test_constructor_refuses_values_of_the_wrong_type(kw, word):
    with pytest.raises(TypeError, match=word):
        OpenAICompatibleProvider("k", **kw)


# --- message and option mapping -------------------------------------------------------------------

class Rec:
    def __init__(self, **kw):
        self.__dict__.update(kw)


def test_messages_to_dicts():
    p = OpenAICompatibleProvider("k")
    call = {"id": "c1", "name": "lookup", "arguments": {"city": "Zürich"}}
    msgs = [
        Message(role="system", content="be brief"),
        Message(role="assistant", content="", metadata={"tool_calls": [call, ProviderToolCall("c2", "t", {})]}),
        Message(role="assistant", content="thinking", metadata={"tool_calls": [call]}),
        Message(role="assistant", content="", metadata={}),
        Message(role="user", content="hi", metadata={"tool_calls": [call]}),
        Message(role="tool", content="42", metadata={"tool_call_id": 7}),
        Message(role="tool", content="x"),
        Rec(role="assistant", content=None, metadata={"tool_calls": []}, tool_calls=[call]),
        Rec(content="no role"),
        Message(role="Custom", content="as written"),
    ]
    args = '{"city": "Z\\u00fcrich"}'
    assert p._messages_to_dicts(msgs) == [
        {"role": "system", "content": "be brief"},
        {"role": "assistant", "content": None, "tool_calls": [
            {"id": "c1", "type": "function", "function": {"name": "lookup", "arguments": args}},
            {"id": "c2", "type": "function", "function": {"name": "t", "arguments": "{}"}}]},
        {"role": "assistant", "content": "thinking", "tool_calls": [
            {"id": "c1", "type": "function", "function": {"name": "lookup", "arguments": args}}]},
        {"role": "assistant", "content": ""},
        {"role": "user", "content": "hi"},
        {"role": "tool", "tool_call_id": "7", "content": "42"},
        {"role": "tool", "tool_call_id": "", "content": "x"},
        {"role": "assistant", "content": None, "tool_calls": [
            {"id": "c1", "type": "function", "function": {"name": "lookup", "arguments": args}}]},
        {"role": "user", "content": "no role"},
        {"role": "Custom", "content": "as written"},
    ]
    assert list(p._messages_to_dicts([msgs[1]])[0]) == ["role", "content", "tool_calls"]
    assert p._messages_to_dicts([]) == []


def test_messages_to_dicts_refuses_incomplete_tool_calls():
    p = OpenAICompatibleProvider("k")
    with pytest.raises(KeyError):
        p._messages_to_dicts([Message(role="assistant", content="", metadata={"tool_calls": [{"id": "1", "name": "x"}]})])
    with pytest.raises(TypeError):
        p._messages_to_dicts([Message(role="assistant", content="", metadata={
            "tool_calls": [{"id": "1", "name": "x", "arguments": {"f": object()}}]})])


@pytest.mark.parametrize("given, expected", [
    ({}, {}),
    ({"temperature": 0.2, "max_output_tokens": 100, "other": 1}, {"temperature": 0.2, "max_tokens": 100}),
    ({"max_tokens": 50, "max_output_tokens": 100}, {"max_tokens": 100}),
    ({"stop_sequences": ["b"], "stop": ["a"]}, {"stop": ["b"]}),
    ({"temperature": None}, {"temperature": None}),
    ({"seed": 1, "presence_penalty": 0.1, "frequency_penalty": 0.2, "top_p": 0.9},
     {"top_p": 0.9, "frequency_penalty": 0.2, "presence_penalty": 0.1, "seed": 1}),
])
def test_generation_options(given, expected):
    got = _generation_options(given)
    assert got == expected and list(got) == list(expected)


def test_generation_option_table():
    assert list(_GENERATION_OPTIONS.items()) == [
        ("temperature", "temperature"), ("top_p", "top_p"), ("max_tokens", "max_tokens"),
        ("max_output_tokens", "max_tokens"), ("stop", "stop"), ("stop_sequences", "stop"),
        ("frequency_penalty", "frequency_penalty"), ("presence_penalty", "presence_penalty"), ("seed", "seed")]


@pytest.mark.parametrize("given, expected", [
    ("auto", "auto"), ("none", "none"), ("required", "required"),
    ("lookup", {"type": "function", "function": {"name": "lookup"}}),
    ("Auto", {"type": "function", "function": {"name": "Auto"}}),
    ({"type": "function", "function": {"name": "x"}}, {"type": "function", "function": {"name": "x"}}),
    (3, 3),
])
def test_map_tool_choice(given, expected):
    assert OpenAICompatibleProvider._map_tool_choice(given) == expected


SCHEMA = {"type": "object", "properties": {"a": {"type": "string"}}}


@pytest.mark.parametrize("given, expected", [
    ("json", {"type": "json_object"}),
    ([1], {"type": "json_object"}),
    ({"type": "text"}, {"type": "text"}),
    ({"type": "json_schema", "json_schema": {"name": "n"}}, {"type": "json_schema", "json_schema": {"name": "n"}}),
    (SCHEMA, {"type": "json_schema", "json_schema": {"name": "response", "schema": SCHEMA, "strict": True}}),
    ({}, {"type": "json_schema", "json_schema": {"name": "response", "schema": {}, "strict": True}}),
])
def test_map_response_format(given, expected):
    got = OpenAICompatibleProvider._map_response_format(given)
    assert got == expected
    if given == {"type": "text"}:
        assert got is not given


# --- chat, conversation, complete -----------------------------------------------------------------

async def test_chat_request_body_and_parsed_answer(standin):
    tool_calls = [
        {"id": "call_1", "type": "function", "function": {"name": "lookup", "arguments": '{"q": "x"}'}},
        {"id": "call_2", "type": "function", "function": {"name": "other", "arguments": ""}},
    ]
    answer = standin.chat(content=None, tool_calls=tool_calls, finish="stop")
    standin.queue("/chat/completions", standin.json(200, answer))
    tools = [{"name": "lookup", "description": "d", "parameters": {"type": "object"}}]
    r = await provider(standin, model="m1").chat(
        [Message(role="user", content="héllo")], tools=tools, tool_choice="lookup",
        response_format=SCHEMA, temperature=0.7, max_output_tokens=10, model="picked")
    req = standin.requests[0]
    assert req.path == "/v1/chat/completions"
    assert req.headers["Authorization"] == "Bearer sk-test"
    assert req.headers["Content-Type"] == "application/json"
    assert req.body.decode("ascii") == json.dumps(req.json())  # Python's default text form, ASCII only
    assert req.json() == {
        "model": "picked",
        "messages": [{"role": "user", "content": "héllo"}],
        "temperature": 0.7, "max_tokens": 10,
        "tools": [{"type": "function", "function": tools[0]}],
        "tool_choice": {"type": "function", "function": {"name": "lookup"}},
        "response_format": {"type": "json_schema", "json_schema": {"name": "response", "schema": SCHEMA, "strict": True}},
    }
    assert r == ProviderResponse(
        text=None,
        tool_calls=[ProviderToolCall("call_1", "lookup", {"q": "x"}), ProviderToolCall("call_2", "other", {})],
        usage=ProviderUsage(3, 5, 8), finish_reason="tool_calls", raw=answer)


async def test_chat_empty_tools_still_sends_tool_choice(standin):
    standin.queue("/chat/completions", standin.json(200, standin.chat("hi", finish="length")))
    r = await provider(standin).chat([Message(role="user", content="x")], tools=[], tool_choice="auto", images=[])
    body = standin.requests[0].json()
    assert "tools" not in body and body["tool_choice"] == "auto"
    assert (r.text, r.tool_calls, r.finish_reason) == ("hi", None, "length")


async def test_chat_refuses_images_before_sending(standin):
    with pytest.raises(NotImplementedError, match="image input is out of scope for OpenAICompatibleProvider"):
        await provider(standin).chat([Message(role="user", content="x")], images=[{"data": "AA=="}])
    assert standin.requests == []


@pytest.mark.parametrize("answer, text, calls, finish, usage", [
    ({}, None, None, "stop", (0, 0, 0)),
    ({"choices": [{"message": {"content": "a", "tool_calls": []}, "finish_reason": None}], "usage": None},
     "a", None, "stop", (0, 0, 0)),
    ({"choices": [{"message": {"content": None, "tool_calls": [
        {"function": {"name": "n", "arguments": None}}]}, "finish_reason": "length"}]},
     None, [ProviderToolCall("", "n", {})], "length", (0, 0, 0)),
    ({"choices": [{"message": {"content": "x"}, "finish_reason": "content_filter"}],
      "usage": {"prompt_tokens": 1}}, "x", None, "content_filter", (1, 0, 0)),
])
def test_parse_chat_response(answer, text, calls, finish, usage):
    r = OpenAICompatibleProvider("k")._parse_chat_response(answer)
    assert (r.text, r.tool_calls, r.finish_reason) == (text, calls, finish)
    assert r.usage == ProviderUsage(*usage)
    assert r.raw == answer


def test_parse_chat_response_failures():
    p = OpenAICompatibleProvider("k")
    bad = {"choices": [{"message": {"tool_calls": [
        {"id": "call_9", "function": {"name": "lookup", "arguments": "{city"}}]}}]}
    with pytest.raises(ValueError) as info:
        p._parse_chat_response(bad)
    assert str(info.value) == "tool call 'call_9' ('lookup') returned malformed JSON arguments: '{city'"
    assert isinstance(info.value.__cause__, json.JSONDecodeError)
    with pytest.raises(IndexError):
        p._parse_chat_response({"choices": []})
    with pytest.raises(KeyError):
        p._parse_chat_response({"choices": [{"message": {"tool_calls": [{"id": "1"}]}}]})


@pytest.mark.parametrize("arguments", [
    '{"order": 123456789012345678901234567890, "at": -9223372036854775809}',  # integers past 64 bits
    '{"a": 1}\x00{"b": 2}',  # a NUL byte: json.loads refuses the text, no prefix of it is taken
    '\ufeff{"a": 1}',  # a byte order mark: refused by json.loads in a str
    '{"s": "\\ud800", "t": "\\ud83d\\ude00"}', '{"x": NaN}', b'{"raw": "bytes"}',
])
def test_tool_call_arguments_read_as_json_loads_reads_them(arguments):
    p = OpenAICompatibleProvider("k")
    answer = {"choices": [{"message": {"tool_calls": [
        {"id": "c", "function": {"name": "f", "arguments": arguments}}]}}]}
    try:
        want = json.loads(arguments)
    except json.JSONDecodeError:
        with pytest.raises(ValueError, match="returned malformed JSON arguments") as info:
            p._parse_chat_response(answer)
        assert isinstance(info.value.__cause__, json.JSONDecodeError)
        return
    got = p._parse_chat_response(answer).tool_calls[0].arguments
    assert repr(got) == repr(want) and [type(v) for v in got.values()] == [type(v) for v in want.values()]


async def test_conversation_and_complete(standin):
    standin.queue("/chat/completions", standin.json(200, standin.chat("first")), standin.json(200, standin.chat(None)),
                  standin.json(200, {"choices": []}), standin.json(200, {}))
    p = provider(standin)
    assert await p.complete("P", temperature=0, tools=[{"name": "x"}]) == "first"
    assert standin.requests[0].json() == {"model": "gpt-4o-mini", "messages": [{"role": "user", "content": "P"}],
                                          "temperature": 0}
    assert await p.conversation([Message(role="user", content="a")]) == ""
    with pytest.raises(IndexError):
        await p.conversation([])
    assert await p.conversation([]) == ""


@pytest.mark.parametrize("options", [
    {"seed": 2 ** 70, "max_tokens": 2 ** 63 - 1},
    {"seed": -(2 ** 64), "temperature": 0.1, "stop": ["\ud800", "caf\u00e9"]},
])
async def test_complete_stream_and_embeddings_write_bodies_as_json_dumps_does(standin, options):
    # One writer for every body: big integers exactly, floats and text as json.dumps writes them.
    standin.queue("/chat/completions", standin.json(200, standin.chat("ok")),
                  standin.sse([standin.chunk("ok"), "data: [DONE]\n\n"]))
    standin.queue("/embeddings", standin.json(200, {"data": [{"embedding": [1], "index": 0},
                                                             {"embedding": [2], "index": 1}]}))
    p = provider(standin, embedding_model="e")
    assert await p.complete("P", **options) == "ok"
    assert [x async for x in p.stream("P", **options)] == ["ok"]
    await p.embed_many(["a", "\U0001F600"])
    complete, stream, embeddings = (r.body.decode() for r in standin.requests)
    sent = ", ".join(f'"{k}": {json.dumps(v)}' for k, v in _generation_options(options).items())
    messages = '"messages": [{"role": "user", "content": "P"}]'
    assert complete == '{"model": "gpt-4o-mini", ' + messages + ", " + sent + "}"
    assert stream == '{"model": "gpt-4o-mini", ' + messages + ', "stream": true, ' + sent + "}"
    assert embeddings == '{"model": "e", "input": ' + json.dumps(["a", "\U0001F600"]) + "}"


async def test_batch_is_the_interface_default(standin):
    standin.queue("/embeddings", standin.json(200, {"data": [{"embedding": [1]}]}),
                  standin.json(200, {"data": [{"embedding": [2]}]}))
    assert await provider(standin, embedding_model="e").batch(["a", "b"]) == [[1.0], [2.0]]
    assert [r.json()["input"] for r in standin.requests] == ["a", "b"]


# --- transport: retries and errors ----------------------------------------------------------------

async def test_retries_retryable_statuses_with_growing_waits(standin, caplog, clock):
    standin.queue("/chat/completions", standin.json(503, {"e": 1}), standin.json(429, {"e": 2}),
                  standin.json(200, standin.chat("done")))
    caplog.set_level(logging.WARNING, LOGGER)
    call = asyncio.ensure_future(provider(standin).complete("x"))
    for wait in (1.0, 2.0):  # each back-off waits on the clock
        while not clock.sleeping():
            await asyncio.sleep(0.01)
        assert clock.sleeping() == [pytest.approx(wait)] and not call.done()
        clock.advance(wait)
    assert await call == "done"
    assert len(standin.requests) == 3
    assert [r.body for r in standin.requests] == [standin.requests[0].body] * 3
    warnings = [r for r in caplog.records if r.name == LOGGER]
    assert [w.msg for w in warnings] == ["OpenAI-compatible HTTP %d on attempt %d/%d, retrying in %ds"] * 2
    assert [w.args for w in warnings] == [(503, 1, 3, 1), (429, 2, 3, 2)]


async def test_non_retryable_status_fails_at_once_with_the_body(standin, caplog):
    standin.queue("/chat/completions", standin.json(400, '{"error": {"message": "bad ünicode"}}'))
    caplog.set_level(logging.WARNING, LOGGER)
    with pytest.raises(HTTPError) as info:
        await provider(standin).complete("x")
    e = info.value
    assert isinstance(e, urllib.error.HTTPError) and isinstance(e, HTTPClientError)
    assert e.code == e.status == 400
    assert e.reason == 'Bad Request\nResponse: {"error": {"message": "bad ünicode"}}'
    assert e.body == '{"error": {"message": "bad ünicode"}}'
    assert e.url == standin.url + "/chat/completions"
    assert e.headers["Content-Type"] == "application/json"
    assert str(e).startswith("HTTP Error 400: Bad Request\nResponse: ")
    assert len(standin.requests) == 1 and not caplog.records


async def test_last_attempt_error_and_single_attempt(standin):
    standin.queue("/chat/completions", standin.json(500, "boom"), standin.json(404, "nope"))
    with pytest.raises(HTTPError) as info:
        await provider(standin).complete("x")
    assert info.value.code == 404 and len(standin.requests) == 2
    standin.queue("/chat/completions", standin.json(429, "slow down"))
    with pytest.raises(HTTPError) as info:
        await provider(standin, max_retries=1).complete("x")
    assert info.value.code == 429 and len(standin.requests) == 3


async def test_unauthorized_key_never_reaches_the_error(standin):
    standin.queue("/chat/completions", standin.json(401, {"error": "invalid key"}))
    with pytest.raises(HTTPError) as info:
        await provider(standin, api_key="sk-SECRET").complete("x")
    e = info.value
    assert e.code == 401
    assert "sk-SECRET" not in repr(e.__dict__) and "sk-SECRET" not in str(e)


async def test_key_echoed_by_the_server_is_masked_in_the_error(standin):
    key = "sk-live-0123456789abcdef"
    standin.queue("/chat/completions", standin.json(401, {"error": f"Incorrect API key provided: {key}"}))
    with pytest.raises(HTTPError) as info:
        await provider(standin, api_key=key).complete("x")
    e = info.value
    assert key not in str(e) and key not in e.reason and key not in e.body
    assert "Incorrect API key provided: ***" in str(e)


async def test_connection_refused_is_not_retried():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    p = OpenAICompatibleProvider("k", base_url=f"http://127.0.0.1:{port}/v1")
    with pytest.raises(HTTPConnectionError) as info:
        await p.complete("x")
    assert isinstance(info.value, urllib.error.URLError)


async def test_time_out_while_waiting(standin):
    standin.queue("/chat/completions", standin.hang(1.0))
    with pytest.raises(TimeoutError):
        await provider(standin, timeout=0.2).complete("x")
    assert len(standin.requests) == 1


@pytest.mark.parametrize("body", [b"", b"<html>not json</html>"])
async def test_answer_that_is_not_json(standin, body):
    standin.queue("/chat/completions", standin.raw(200, body))
    with pytest.raises(ValueError, match="not JSON"):
        await provider(standin).complete("x")
    assert len(standin.requests) == 1


async def test_option_without_json_form_sends_nothing(standin):
    with pytest.raises(TypeError, match="not JSON serializable"):
        await provider(standin).complete("x", stop=object())
    with pytest.raises(TypeError, match="not JSON serializable"):  # an option goes out as given, or not at all
        await provider(standin).complete("x", temperature=object())
    assert standin.requests == []


async def test_connection_is_reused(standin):
    for _ in range(3):
        standin.queue("/chat/completions", standin.json(200, standin.chat("x")))
    p = provider(standin)
    for _ in range(3):
        await p.complete("x")
    assert standin.connections == 1


async def test_calls_run_concurrently_off_the_loop(standin):
    # The stand-in holds each request until all four have arrived: the calls can only finish when they
    # are in flight together, none of them holding the loop while it waits.
    gate = threading.Barrier(4, timeout=30)
    for _ in range(4):
        standin.queue("/chat/completions", standin.gate(gate, standin.json(200, standin.chat("ok"))))
    p = provider(standin)
    assert await asyncio.gather(*(p.complete("x") for _ in range(4))) == ["ok"] * 4
    assert standin.peak_in_flight == 4 and len(standin.requests) == 4


# --- streaming ------------------------------------------------------------------------------------

async def test_stream_yields_pieces_until_done(standin, caplog):
    c = standin.chunk
    lines = [": keep-alive\n\n", "event: message\n", c(role="assistant"), c("Hel"), "data:" + c("lo")[5:],
             "data: {not json\n\n", c(""), c(finish="stop"), "DATA: " + c("no")[6:], "data: [DONE]\n\n", c("after")]
    standin.queue("/chat/completions", standin.sse(lines))
    caplog.set_level(logging.WARNING, LOGGER)
    got = [piece async for piece in provider(standin).stream("P", max_tokens=50, temperature=0)]
    assert got == ["Hel", "lo"]
    assert standin.requests[0].json() == {"model": "gpt-4o-mini", "messages": [{"role": "user", "content": "P"}],
                                          "stream": True, "temperature": 0, "max_tokens": 50}
    [w] = [r for r in caplog.records if r.name == LOGGER]
    assert (w.msg, w.args) == ("Skipping malformed SSE data line: %r", ("{not json",))


async def test_stream_split_at_every_byte(standin):
    body = (standin.chunk("caf\u00e9 ") + standin.chunk("\U0001F600") + "data: [DONE]\r\n\r\n").encode()
    standin.queue("/chat/completions", standin.sse([body[i:i + 1] for i in range(len(body))]))
    assert [p async for p in provider(standin).stream("x")] == ["caf\u00e9 ", "\U0001F600"]


@pytest.mark.parametrize("done", ["data: [DONE]\u00a0\n\n", "\u3000data:\u2028[DONE]\n\n"])
async def test_stream_ends_at_done_trimmed_of_unicode_white_space(standin, done):
    standin.queue("/chat/completions", standin.sse([standin.chunk("a"), done, standin.chunk("after")]))
    assert [p async for p in provider(standin).stream("x")] == ["a"]


async def test_stream_without_done_ends_after_last_piece(standin):
    standin.queue("/chat/completions", standin.sse([standin.chunk("a"), standin.chunk("b")]))
    assert [p async for p in provider(standin).stream("x")] == ["a", "b"]


async def test_stream_sends_nothing_until_iterated(standin):
    s = provider(standin).stream("x")
    await asyncio.sleep(0.05)
    assert standin.requests == []
    del s


@pytest.mark.parametrize("status", [401, 429, 503])
async def test_stream_status_error_is_not_retried(standin, status):
    standin.queue("/chat/completions", standin.json(status, {"error": "x"}))
    with pytest.raises(HTTPError) as info:
        async for _ in provider(standin).stream("x"):
            pass
    assert info.value.code == status and info.value.body == '{"error": "x"}'
    assert len(standin.requests) == 1


async def test_stream_connection_dropped_mid_stream(standin):
    standin.queue("/chat/completions", standin.sse([standin.chunk("a"), standin.chunk("b")], drop=True))
    got = []
    with pytest.raises(HTTPConnectionError):
        async for piece in provider(standin).stream("x"):
            got.append(piece)
    assert got == ["a", "b"]


@pytest.mark.parametrize("line", [
    'data: {"id": "c1", "choices": [], "usage": {"prompt_tokens": 5, "completion_tokens": 2, "total_tokens": 7}}\n',
    'data: {"choices": [], "prompt_filter_results": [{"prompt_index": 0, "content_filter_results": {}}]}\n',
    'data: {"choices": []}\n',
])
async def test_stream_chunk_without_choices_is_skipped(standin, line):
    # Usage-only and content-filter chunks carry no choice: the stream reads past them.
    answer = standin.sse([standin.chunk("a"), line, standin.chunk("b")])
    standin.queue("/chat/completions", answer, answer)
    assert [piece async for piece in provider(standin).stream("x")] == ["a", "b"]
    blocking = provider(standin)._stream_request({"model": "m", "messages": [], "stream": True})
    assert await asyncio.to_thread(list, blocking) == ["a", "b"]


@pytest.mark.parametrize("line, error", [
    ('data: {"choices": null}\n', TypeError),
    ("data: [1]\n", TypeError),
    (b'data: {"choices": [{"delta": {"content": "\xff"}}]}\n', ProviderDecodeError),
])
async def test_stream_chunk_of_the_wrong_shape_ends_it(standin, line, error):
    standin.queue("/chat/completions", standin.sse([standin.chunk("a"), line, standin.chunk("b")]))
    got = []
    with pytest.raises(error):
        async for piece in provider(standin).stream("x"):
            got.append(piece)
    assert got == ["a"]


async def test_stream_shape_error_cuts_its_excerpt_where_a_character_ends(standin):
    # Byte 200 of the payload falls inside an "é": the excerpt ends before it, and the error is the
    # shape's TypeError, not a UnicodeDecodeError of its message.
    payload = '["' + "x" * 197 + "\u00e9" * 5 + '"]'
    standin.queue("/chat/completions", standin.sse([f"data: {payload}\n"]))
    with pytest.raises(TypeError) as info:
        async for _ in provider(standin).stream("x"):
            pass
    assert str(info.value) == 'stream chunk must be a JSON object, got a list: ["' + "x" * 197 + "..."


def nested(levels, inner=""):
    """`levels` arrays, one inside the next, around `inner`: built as text, as json.dumps could not."""
    return "[" * levels + inner + "]" * levels


def levels_of(value):
    """How many lists hold one another, from `value` down its first items (without recursion)."""
    n = 0
    while isinstance(value, list):
        n, value = n + 1, value[0] if value else None
    return n


@pytest.mark.parametrize("arrays", [899, 999])  # the chunk's object and its arrays: up to the limit
async def test_stream_chunk_nested_within_the_readers_limit_is_read(standin, arrays):
    line = 'data: {"choices": [{"delta": {"content": "b"}}], "pad": ' + nested(arrays) + "}\n"
    standin.queue("/chat/completions", standin.sse([standin.chunk("a"), line, standin.chunk("c")]))
    assert [p async for p in provider(standin).stream("x")] == ["a", "b", "c"]


async def test_stream_chunk_nested_past_the_readers_limit_ends_it(standin):
    head = '{"choices": [{"delta": {"content": "b"}}], "pad": '
    standin.queue("/chat/completions", standin.sse([standin.chunk("a"), f"data: {head}{nested(1000)}}}\n"]))
    got = []
    with pytest.raises(RecursionError) as info:
        async for piece in provider(standin).stream("x"):
            got.append(piece)
    at = len(head) + 999  # the 1000th bracket opens level 1001
    assert str(info.value) == ("JSON nested too deeply: arrays and objects nest at most 1000 levels, and level 1001 "
                               f"opens at line 1 column {at + 1} (char {at})")
    assert got == ["a"]


async def test_reply_and_tool_arguments_nested_to_the_readers_limit_are_read_whole(standin):
    # 1000 levels each (an object and 999 arrays), whatever the interpreter's recursion limit.
    arguments = '{"a": ' + nested(999, "1") + "}"
    body = ('{"choices": [{"message": {"content": null, "tool_calls": [{"id": "c1", "type": "function", '
            '"function": {"name": "f", "arguments": ' + json.dumps(arguments) + '}}]}}], "extra": ' + nested(999) + "}")
    standin.queue("/chat/completions", standin.json(200, body))
    r = await provider(standin).chat([Message(role="user", content="x")])
    assert levels_of(r.tool_calls[0].arguments["a"]) == 999 and levels_of(r.raw["extra"]) == 999


async def test_tool_arguments_nested_past_the_readers_limit_name_the_call_and_the_provider(standin):
    too_deep = {"choices": [{"message": {"tool_calls": [
        {"id": "c", "function": {"name": "f", "arguments": '{"a": ' + nested(1000) + "}"}}]}}]}
    standin.queue("/chat/completions", standin.json(200, too_deep))
    with pytest.raises(RecursionError) as chat:
        await OllamaProvider(base_url=standin.url).chat([Message(role="user", content="x")])
    with pytest.raises(RecursionError) as parse:
        OpenAICompatibleProvider("k")._parse_chat_response(too_deep)
    for info, name in ((chat, "OllamaProvider"), (parse, "OpenAICompatibleProvider")):
        assert str(info.value) == (f"arguments of tool call 'c' ('f') from {name}: JSON nested too deeply: arrays and "
                                   "objects nest at most 1000 levels, and level 1001 opens at line 1 column 1006 (char 1005)")
        assert isinstance(info.value.__cause__, RecursionError)


async def test_stream_not_utf8_is_a_provider_error_and_a_decode_error(standin):
    standin.queue("/chat/completions", standin.sse([b'data: {"choices": [{"delta": {"content": "\xff"}}]}\n']))
    with pytest.raises(ProviderError) as info:
        async for _ in provider(standin).stream("x"):
            pass
    assert isinstance(info.value, UnicodeDecodeError) and info.value.start == 42
    assert info.value.code == "PROVIDER_DECODE_ERROR"


async def test_stream_line_past_the_length_cap_ends_with_a_clear_error(standin, caplog):
    huge = b"data: " + b"x" * (16 << 20) + b"\n"
    standin.queue("/chat/completions", standin.sse([standin.chunk("a"), huge, standin.chunk("never")]))
    got = []
    with pytest.raises(HTTPClientError, match="line longer than 16777216 bytes"):
        async for piece in provider(standin).stream("x"):
            got.append(piece)
    assert got == ["a"]


async def test_malformed_lines_are_logged_cut_short(standin, caplog):
    standin.queue("/chat/completions", standin.sse(["data: {" + "y" * 5000 + "\n", standin.chunk("b")]))
    caplog.set_level(logging.WARNING, LOGGER)
    assert [p async for p in provider(standin).stream("x")] == ["b"]
    (record,) = [r for r in caplog.records if r.name == LOGGER]
    assert record.args == ("{" + "y" * 199 + "... (5001 bytes)",)


async def test_stream_can_be_closed_early(standin):
    standin.queue("/chat/completions", standin.sse([standin.chunk(str(i)) for i in range(50)], delay=0.01))
    s = provider(standin).stream("x")
    assert await s.__anext__() == "0"
    await s.aclose()


def test_stream_end_marker_is_unique():
    assert _STREAM_END is openai_compat._STREAM_END and not isinstance(_STREAM_END, str)


# --- embeddings -----------------------------------------------------------------------------------

async def test_embed_and_embed_many(standin):
    standin.queue("/embeddings", standin.json(200, {"data": [{"embedding": [1, 0], "index": 0},
                                                             {"embedding": [9, 9], "index": 1}]}),
                  standin.json(200, {"data": [{"embedding": [2], "index": 1}, {"embedding": [1], "index": 0},
                                              {"embedding": [3]}]}))
    p = provider(standin, model="chat", embedding_model="emb")
    v = await p.embed("hello")
    assert v == [1.0, 0.0] and all(type(x) is float for x in v)
    assert standin.requests[0].json() == {"model": "emb", "input": "hello"}
    assert await p.embed_many(["a", "b", "c"]) == [[1.0], [3.0], [2.0]]
    assert standin.requests[1].path == "/v1/embeddings"
    assert standin.requests[1].json() == {"model": "emb", "input": ["a", "b", "c"]}


@pytest.mark.parametrize("embedding_model", [None, ""])
async def test_embeddings_need_a_model(standin, embedding_model):
    p = provider(standin, embedding_model=embedding_model)
    with pytest.raises(NotImplementedError, match=r"^Pass embedding_model=\.\.\. to OpenAICompatibleProvider to enable embed\(\)"):
        await p.embed("x")
    with pytest.raises(NotImplementedError, match=r"enable embed_many\(\) \(e\.g\. 'text-embedding-3-small'\), or use quarlo\.embedding\.EmbeddingProvider\.$"):
        await p.embed_many([])
    assert standin.requests == []


async def test_embed_many_of_nothing_sends_nothing(standin):
    assert await provider(standin, embedding_model="e").embed_many([]) == []
    assert standin.requests == []


@pytest.mark.parametrize("answer, message", [
    ({"data": []}, "embedding response contained no data: expected raw['data'] to be a non-empty list, got []"),
    ({}, "embedding response contained no data: expected raw['data'] to be a non-empty list, got None"),
])
async def test_embed_without_data(standin, answer, message):
    standin.queue("/embeddings", standin.json(200, answer))
    with pytest.raises(ValueError) as info:
        await provider(standin, embedding_model="e").embed("x")
    assert str(info.value) == message


@pytest.mark.parametrize("answer, message", [
    ({"data": [{"embedding": [1]}]}, "embedding response length mismatch: expected 2 vectors, got 1"),
    ({}, "embedding response length mismatch: expected 2 vectors, got 0"),
])
async def test_embed_many_count_mismatch(standin, answer, message):
    standin.queue("/embeddings", standin.json(200, answer))
    with pytest.raises(ValueError) as info:
        await provider(standin, embedding_model="e").embed_many(["a", "b"])
    assert str(info.value) == message


def test_blocking_stream_request(standin):
    standin.queue("/chat/completions", standin.sse([standin.chunk("a"), "data: {bad\n\n", standin.chunk("b"),
                                                    "data: [DONE]\n\n"]))
    steps = provider(standin)._stream_request({"model": "m", "messages": [], "stream": True})
    assert standin.requests == []
    assert list(steps) == ["a", "b"]
    assert standin.requests[0].json() == {"model": "m", "messages": [], "stream": True}
    standin.queue("/chat/completions", standin.json(500, "down"))
    with pytest.raises(HTTPError):
        next(iter(provider(standin)._stream_request({})))


async def test_cancelled_call_leaves_the_provider_usable(standin):
    standin.queue("/chat/completions", standin.hang(0.5), standin.json(200, standin.chat("after")))
    p = provider(standin, timeout=5)
    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(p.complete("x"), 0.1)
    assert await p.complete("y") == "after"


async def test_stream_cancelled_while_reading(standin):
    standin.queue("/chat/completions", standin.sse([standin.chunk("a")] + [standin.chunk("b")] * 5, delay=0.2))
    s = provider(standin).stream("x")

    async def consume():
        return [piece async for piece in s]

    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(consume(), 0.3)
