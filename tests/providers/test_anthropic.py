"""The Anthropic Messages adapter against a stand-in Messages server on loopback."""
import asyncio
import json
import logging
import socket

import pytest

from package_copy import run_child

from quarlo.errors.provider import ProviderDecodeError

from quarlo.core.types import Message, ToolCall
from quarlo.http import HTTPConnectionError, HTTPError, HTTPTimeoutError
from quarlo.providers import AnthropicProvider, LLMProvider, ProviderResponse, ProviderToolCall
from quarlo.providers import anthropic
from quarlo.runtime.model.contracts.messages import ChatMessage, MessageRole

LOGGER = "quarlo.providers.anthropic"


def provider(standin, **kw):
    kw.setdefault("api_key", "sk-ant-test")
    return AnthropicProvider(base_url=standin.url, **kw)


def answer(*blocks, stop="end_turn", usage=None):
    out = {"id": "msg_1", "type": "message", "role": "assistant", "model": "m", "content": list(blocks),
           "stop_reason": stop}
    if usage is not False:
        out["usage"] = usage or {"input_tokens": 12, "output_tokens": 30}
    return out


def text(t):
    return {"type": "text", "text": t}


def tool_use(id, name, input):
    return {"type": "tool_use", "id": id, "name": name, "input": input}


def delta(t, kind="text_delta"):
    return ("event: content_block_delta\ndata: " +
            json.dumps({"type": "content_block_delta", "index": 0, "delta": {"type": kind, "text": t}}) + "\n\n")


STREAM_START = 'event: message_start\ndata: {"type": "message_start", "message": {"id": "msg_1"}}\n\n'
STREAM_STOP = 'event: message_stop\ndata: {"type": "message_stop"}\n\n'


# --- configuration and headers --------------------------------------------------------------------

def test_defaults_and_settings():
    p = AnthropicProvider("k")
    assert isinstance(p, LLMProvider)
    assert (p._api_key, p._model, p._timeout, p._max_retries, p._max_tokens, p._api_version) == (
        "k", "claude-opus-4-8", 60.0, 3, 4096, "2023-06-01")
    assert p._base_url == AnthropicProvider.BASE_URL and p._base_url.startswith("https://") and p._base_url.endswith("/v1")
    assert p._headers() == {"content-type": "application/json", "x-api-key": "k", "anthropic-version": "2023-06-01"}
    q = AnthropicProvider("k2", "m", "http://h/x//", 5.0, 1, 10, "v")
    assert (q._model, q._base_url, q._timeout, q._max_retries, q._max_tokens, q._api_version) == (
        "m", "http://h/x", 5.0, 1, 10, "v")
    assert list(q._headers().items()) == [("content-type", "application/json"), ("x-api-key", "k2"),
                                          ("anthropic-version", "v")]


@pytest.mark.parametrize("base_url", [None, ""])
def test_missing_base_url_takes_the_class_setting(base_url):
    class Local(AnthropicProvider):
        BASE_URL = "http://127.0.0.1:9/v1/"

    assert Local("k", base_url=base_url)._base_url == "http://127.0.0.1:9/v1"


# --- request building -----------------------------------------------------------------------------

class Obj:
    def __init__(self, **kw):
        self.__dict__.update(kw)


def build(*messages, **kw):
    return AnthropicProvider("k")._build_payload(list(messages), **kw)


def test_minimal_body_and_generation_options():
    assert build(Message(role="user", content="hi")) == {
        "model": "claude-opus-4-8", "messages": [{"role": "user", "content": "hi"}], "max_tokens": 4096}
    body = build(Message(role="user", content="hi"), options={
        "stop": ["x"], "max_tokens": 50, "seed": 1, "model": "other", "stream": True, "temperature": None,
        "max_output_tokens": 100, "stop_sequences": ["y"], "top_k": 3, "top_p": 0.5})
    assert list(body) == ["model", "messages", "temperature", "top_p", "top_k", "max_tokens", "stop_sequences"]
    assert body["max_tokens"] == 100 and body["stop_sequences"] == ["y"] and body["temperature"] is None
    assert body["model"] == "other"  # the model a call names is the one asked for
    assert build(Message(role="user", content="x"), options={"max_tokens": None})["max_tokens"] is None
    assert anthropic._generation_options({"stop": "END"}) == {"stop_sequences": "END"}


def test_system_text_tool_turns_and_roles():
    body = build(
        Message(role="system", content="A"),
        Message(role="user", content=""),
        Message(role="assistant", content="", metadata={"tool_calls": [
            {"id": "t1", "name": "calc", "arguments": {"x": 1}}, {"id": "t2", "name": "now"}]}),
        Message(role="tool", content="2", metadata={"tool_call_id": "t1", "tool_name": "calc"}),
        Message(role="tool", content="", metadata={}),
        Message(role="system", content=""),
        ChatMessage(role=MessageRole.ASSISTANT, content="let me", tool_calls=[ToolCall(id="t3", name="f", arguments={})]),
        ChatMessage(role=MessageRole.TOOL, content="ok", tool_call_id="t3"),
        Message(role="system", content="B"),
        Message(role="assistant", content="plain", metadata={"tool_calls": []}),
        Obj(content="no role"),
        Message(role="Custom", content=None),
    )
    assert body["system"] == "A\nB"
    assert body["messages"] == [
        {"role": "user", "content": ""},
        {"role": "assistant", "content": [{"type": "tool_use", "id": "t1", "name": "calc", "input": {"x": 1}},
                                          {"type": "tool_use", "id": "t2", "name": "now", "input": {}}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t1", "content": "2"}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "", "content": ""}]},
        {"role": "assistant", "content": [{"type": "text", "text": "let me"},
                                          {"type": "tool_use", "id": "t3", "name": "f", "input": {}}]},
        {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t3", "content": "ok"}]},
        {"role": "assistant", "content": "plain"},
        {"role": "user", "content": "no role"},
        {"role": "Custom", "content": ""},
    ]
    assert "system" not in build(Message(role="user", content="x"), Message(role="system", content=""))


@pytest.mark.parametrize("messages, images, last_turns", [
    ([], [{"data": "AA"}], [{"role": "user", "content": [
        {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "AA"}}]}]),
    ([Message(role="assistant", content="a")], [{"data": "AA", "media_type": "image/jpeg"}],
     [{"role": "assistant", "content": "a"}, {"role": "user", "content": [
         {"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": "AA"}}]}]),
    ([Message(role="user", content="hi")], [{"data": "AA"}, {"data": "BB", "extra": 1}],
     [{"role": "user", "content": [{"type": "text", "text": "hi"},
                                   {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "AA"}},
                                   {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "BB"}}]}]),
    ([Message(role="user", content="")], [{"data": "AA"}],
     [{"role": "user", "content": [{"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "AA"}}]}]),
    ([Message(role="tool", content="r", metadata={"tool_call_id": "t"})], [{"data": "AA"}],
     [{"role": "user", "content": [{"type": "tool_result", "tool_use_id": "t", "content": "r"},
                                   {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "AA"}}]}]),
])
def test_images_ride_on_the_last_user_turn(messages, images, last_turns):
    assert build(*messages, images=images)["messages"] == last_turns


def test_tools_tool_choice_and_output_format():
    schema = {"type": "object", "properties": {"a": {"type": "string"}}}
    body = build(Message(role="user", content="x"),
                 tools=[{"name": "calc", "description": "adds", "parameters": schema, "other": 1},
                        {"name": "now", "parameters": {}}],
                 tool_choice="required", response_format=schema)
    assert list(body)[-3:] == ["tools", "tool_choice", "output_config"]
    assert body["tools"] == [{"name": "calc", "description": "adds", "input_schema": schema},
                             {"name": "now", "description": "", "input_schema": {"type": "object", "properties": {}}}]
    assert body["tool_choice"] == {"type": "any"}
    assert body["output_config"] == {"format": {"type": "json_schema", "schema": schema}}
    assert build(Message(role="user", content="x"), tools=[], tool_choice="auto") == {
        "model": "claude-opus-4-8", "messages": [{"role": "user", "content": "x"}], "max_tokens": 4096,
        "tool_choice": {"type": "auto"}}
    assert [anthropic._tool_choice(c) for c in ("auto", "none", "required", "any", "")] == [
        {"type": "auto"}, {"type": "none"}, {"type": "any"}, {"type": "tool", "name": "any"}, {"type": "tool", "name": ""}]


def test_response_format_from_a_model_class():
    class Weather:
        @classmethod
        def model_json_schema(cls):
            return {"type": "object", "title": "Weather"}

    assert anthropic._response_format(Weather) == {"type": "json_schema",
                                                    "schema": {"type": "object", "title": "Weather"}}


@pytest.mark.parametrize("kw, error, message", [
    ({"response_format": "json"}, TypeError,
     "response_format must be a JSON-schema dict or a pydantic BaseModel subclass, got str"),
    ({"response_format": int}, TypeError, "got type"),
    ({"images": ["AA"]}, TypeError, "images must be dicts with 'data' (base64 str) and 'media_type' keys"),
    ({"images": [{"media_type": "image/png"}]}, TypeError, "images must be dicts"),
    ({"tools": [{"description": "no name"}]}, KeyError, "name"),
])
def test_bad_chat_inputs_are_refused(kw, error, message):
    with pytest.raises(error) as info:
        build(Message(role="user", content="x"), **kw)
    assert message in str(info.value)


@pytest.mark.parametrize("message, error", [
    (Message(role="assistant", content="", metadata={"tool_calls": [{"name": "no id"}]}), KeyError),
    (Message(role="assistant", content="", metadata={"tool_calls": [Obj(id="1", name="f")]}), AttributeError),
    (Obj(role="user", content=["part"]), TypeError),
    (Obj(role="system", content=5), TypeError),
])
def test_bad_messages_are_refused(message, error):
    with pytest.raises(error) as info:
        build(message)
    if error is TypeError:
        assert str(info.value) == ("AnthropicProvider supports str content only; multi-part ContentPart lists are "
                                   "out of scope.")


async def test_refused_input_sends_nothing(standin):
    p = provider(standin)
    with pytest.raises(TypeError):
        await p.chat([Message(role="user", content="x")], images=["AA"])
    agen = p.stream("x", stop=object())  # not JSON: refused at the first pull
    with pytest.raises(TypeError):
        await agen.__anext__()
    assert standin.requests == []


# --- answers --------------------------------------------------------------------------------------

async def test_chat_sends_the_body_and_reads_the_answer(standin):
    raw = answer(text("Hel"), text("lo"), {"type": "thinking", "thinking": "x"}, tool_use("tu_1", "calc", {"a": 1}))
    standin.queue("/messages", standin.json(200, raw))
    p = provider(standin, model="claude-x")
    r = await p.chat([Message(role="user", content="héllo")], tools=[{"name": "calc"}], tool_choice="auto",
                     temperature=0.2, seed=5)
    [req] = standin.requests
    assert req.path == "/v1/messages"
    assert req.headers["x-api-key"] == "sk-ant-test" and req.headers["anthropic-version"] == "2023-06-01"
    assert req.headers["content-type"] == "application/json"
    assert b"h\\u00e9llo" in req.body and b'"model": "claude-x", "messages": ' in req.body
    assert req.json() == {"model": "claude-x", "messages": [{"role": "user", "content": "héllo"}], "temperature": 0.2,
                          "max_tokens": 4096, "tools": [{"name": "calc", "description": "",
                                                         "input_schema": {"type": "object", "properties": {}}}],
                          "tool_choice": {"type": "auto"}}
    assert isinstance(r, ProviderResponse)
    assert r.text == "Hello" and r.finish_reason == "tool_calls" and r.raw == raw
    assert r.tool_calls == [ProviderToolCall(id="tu_1", name="calc", arguments={"a": 1})]
    assert r.tool_calls[0].extras is None
    assert (r.usage.input_tokens, r.usage.output_tokens, r.usage.total_tokens) == (12, 30, 42)


@pytest.mark.parametrize("raw, text_, calls, finish, usage", [
    (answer(text("only")), "only", None, "stop", (12, 30, 42)),
    (answer(tool_use("a", "f", {}), tool_use("b", "g", None), stop="tool_use"), None,
     [("a", "f", {}), ("b", "g", {})], "tool_calls", (12, 30, 42)),
    (answer(tool_use("a", "f", {"x": 1}), stop="max_tokens"), None, [("a", "f", {"x": 1})], "length", (12, 30, 42)),
    (answer({"type": "tool_use"}, stop=None, usage=False), None, [("", "", {})], "unknown", (0, 0, 0)),
    (answer(stop="refusal", usage={"input_tokens": 4}), None, None, "content_filter", (4, 0, 4)),
    (answer(text("x"), stop="pause_turn"), "x", None, "unknown", (12, 30, 42)),
    ({"content": None, "stop_reason": "", "usage": None}, None, None, "unknown", (0, 0, 0)),
    ({}, None, None, "unknown", (0, 0, 0)),
])
def test_parse_chat_response(raw, text_, calls, finish, usage):
    r = AnthropicProvider("k")._parse_chat_response(raw)
    assert r.text == text_ and r.finish_reason == finish and r.raw is raw
    assert (r.usage.input_tokens, r.usage.output_tokens, r.usage.total_tokens) == usage
    got = None if r.tool_calls is None else [(c.id, c.name, c.arguments) for c in r.tool_calls]
    assert got == calls


def test_parse_errors_and_text():
    p = AnthropicProvider("k")
    assert p._parse_text(answer(text("a"), tool_use("1", "f", {}), text("b"))) == "ab"
    assert p._parse_text({}) == ""
    for bad in ([], {"content": ["x"]}, {"usage": {"input_tokens": None}}):
        with pytest.raises(TypeError):
            p._parse_chat_response(bad)


async def test_complete_and_conversation(standin):
    standin.queue("/messages", standin.json(200, answer(text("one"))), standin.json(200, answer()),
                  standin.json(200, answer(tool_use("1", "f", {}))))
    p = provider(standin)
    assert await p.complete("P", temperature=0, tools=[{"name": "x"}]) == "one"
    assert standin.requests[0].json() == {"model": "claude-opus-4-8", "messages": [{"role": "user", "content": "P"}],
                                          "temperature": 0, "max_tokens": 4096}
    assert await p.conversation([Message(role="system", content="S"), Message(role="user", content="u")]) == ""
    assert standin.requests[1].json()["system"] == "S"
    assert await p.conversation([Message(role="user", content="u")]) == ""


async def test_embed_is_refused_without_a_request(standin):
    with pytest.raises(NotImplementedError,
                       match=r"^Anthropic has no embeddings API; use quarlo.embedding.EmbeddingProvider for embed\(\)\.$"):
        await provider(standin).embed("x")
    assert standin.requests == []


# --- transport ------------------------------------------------------------------------------------

async def test_retryable_statuses_are_retried_with_growing_waits(standin, caplog, clock):
    standin.queue("/messages", standin.json(529, {"type": "error"}), standin.json(500, "x"),
                  standin.json(200, answer(text("done"))))
    caplog.set_level(logging.WARNING, LOGGER)
    call = asyncio.ensure_future(provider(standin).complete("x"))
    for wait in (1.0, 2.0):  # each back-off waits on the clock, and the loop goes on meanwhile
        while not clock.sleeping():
            await asyncio.sleep(0.01)
        assert clock.sleeping() == [pytest.approx(wait)] and not call.done()
        clock.advance(wait)
    assert await call == "done"
    assert len(standin.requests) == 3
    assert len({(r.body, r.path, r.headers["x-api-key"]) for r in standin.requests}) == 1
    warnings = [r for r in caplog.records if r.name == LOGGER]
    assert [w.msg for w in warnings] == ["Anthropic HTTP %d on attempt %d/%d, retrying in %ds"] * 2
    assert [w.args for w in warnings] == [(529, 1, 3, 1), (500, 2, 3, 2)]


async def test_last_retryable_status_carries_the_error_body(standin, caplog):
    standin.queue("/messages", standin.json(503, "first"), standin.json(503, '{"error": "overloaded"}'))
    caplog.set_level(logging.WARNING, LOGGER)
    with pytest.raises(HTTPError) as info:
        await provider(standin, max_retries=2).complete("x")
    e = info.value
    assert e.code == 503 and e.reason == 'Service Unavailable\nResponse: {"error": "overloaded"}'
    assert isinstance(e.__cause__, HTTPError) and e.__cause__.code == 503
    assert len(standin.requests) == 2 and len(caplog.records) == 1


@pytest.mark.parametrize("status, max_retries", [(400, 3), (401, 3), (408, 3), (409, 3), (429, 1)])
async def test_final_statuses_fail_at_once(standin, caplog, status, max_retries):
    standin.queue("/messages", standin.json(status, {"error": {"message": "no"}}))
    caplog.set_level(logging.WARNING, LOGGER)
    with pytest.raises(HTTPError) as info:
        await provider(standin, max_retries=max_retries, api_key="sk-SECRET").chat([Message(role="user", content="x")])
    e = info.value
    assert e.code == status and e.reason.endswith('\nResponse: {"error": {"message": "no"}}')
    assert e.url == standin.url + "/messages"
    assert "sk-SECRET" not in str(e) and "sk-SECRET" not in repr(e.__dict__)
    assert len(standin.requests) == 1 and not caplog.records


async def test_network_failures_are_not_retried(standin):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    with pytest.raises(HTTPConnectionError):
        await AnthropicProvider("k", base_url=f"http://127.0.0.1:{port}/v1").complete("x")
    standin.queue("/messages", standin.hang(1.5))
    with pytest.raises(HTTPTimeoutError):
        await provider(standin, timeout=0.3).complete("x")
    assert len(standin.requests) == 1


async def test_no_attempt_at_all_is_an_error(standin):
    with pytest.raises(ValueError, match="max_retries"):
        await provider(standin, max_retries=0).complete("x")
    assert standin.requests == []


async def test_answer_that_is_not_json(standin):
    standin.queue("/messages", standin.raw(200, b"<html>"))
    with pytest.raises(json.JSONDecodeError):
        await provider(standin).complete("x")


# --- streaming ------------------------------------------------------------------------------------

async def test_stream_delivers_text_deltas(standin, caplog):
    standin.queue("/messages", standin.sse([
        STREAM_START, ": ping\n\n", delta("Hel"), 'data:{"type": "content_block_delta", "delta": {"type": "text_delta", '
        '"text": "lo"}}\r\n\r\n', delta('{"a"', kind="input_json_delta"), delta(""), "data: {not json\n\n", "data:\n\n",
        delta(" wörld"), STREAM_STOP]))
    caplog.set_level(logging.WARNING, LOGGER)
    p = provider(standin)
    pieces = [piece async for piece in p.stream("hi", temperature=0, stream=False)]
    assert pieces == ["Hel", "lo", " wörld"]
    [req] = standin.requests
    assert req.json() == {"model": "claude-opus-4-8", "messages": [{"role": "user", "content": "hi"}],
                          "temperature": 0, "max_tokens": 4096, "stream": True}
    [w] = [r for r in caplog.records if r.name == LOGGER]
    assert w.msg == "Skipping malformed SSE data line: %r" and w.args == ("{not json",)


async def test_stream_sends_nothing_until_iterated_and_can_stop_early(standin):
    p = provider(standin)
    agen = p.stream("x")
    await asyncio.sleep(0.05)
    assert standin.requests == []
    standin.queue("/messages", standin.sse([delta("a"), delta("b")], delay=0.05))
    assert await agen.__anext__() == "a"
    await agen.aclose()
    assert len(standin.requests) == 1


async def test_stream_open_is_retried_and_errors_surface_at_the_first_pull(standin, caplog):
    standin.queue("/messages", standin.json(529, "busy"), standin.sse([delta("ok")]))
    caplog.set_level(logging.WARNING, LOGGER)
    assert [x async for x in provider(standin).stream("x")] == ["ok"]
    assert [w.args for w in caplog.records if w.name == LOGGER] == [(529, 1, 3, 1)]
    standin.queue("/messages", standin.json(400, "bad"))
    with pytest.raises(HTTPError) as info:
        await provider(standin).stream("x").__anext__()
    assert info.value.reason == "Bad Request\nResponse: bad"


async def test_stream_cut_mid_way_keeps_the_pieces_already_read(standin):
    standin.queue("/messages", standin.sse([delta("a"), delta("b"), "data: {\"type\": \"content_blo"], drop=True))
    got = []
    with pytest.raises(HTTPConnectionError):
        async for piece in provider(standin).stream("x"):
            got.append(piece)
    assert got == ["a", "b"]


@pytest.mark.parametrize("line, error", [("data: [1]\n\n", TypeError), (b"data: \"\xff\"\n\n", ProviderDecodeError)])
async def test_stream_events_of_the_wrong_shape_end_it(standin, line, error):
    standin.queue("/messages", standin.sse([delta("a"), line, delta("never")]))
    got = []
    with pytest.raises(error):
        async for piece in provider(standin).stream("x"):
            got.append(piece)
    assert got == ["a"]


def test_module_tables():
    assert anthropic._STOP_REASONS == {"end_turn": "stop", "stop_sequence": "stop", "max_tokens": "length",
                                       "tool_use": "tool_calls", "refusal": "content_filter"}
    assert list(anthropic._GENERATION_OPTIONS) == ["temperature", "top_p", "top_k", "max_tokens", "max_output_tokens",
                                                   "stop", "stop_sequences"]
    assert anthropic._TOOL_CHOICE_TYPES == {"auto": "auto", "none": "none", "required": "any"}
    assert anthropic._STREAM_END is not None and anthropic._STREAM_END != "x"
    assert anthropic.logger.name == LOGGER


def test_blocking_request_and_stream_request(standin):
    p = provider(standin)
    standin.queue("/messages", standin.json(200, answer(text("hi"))), standin.json(404, "gone"))
    assert p._request({"model": "m", "messages": []}) == answer(text("hi"))
    with pytest.raises(HTTPError) as info:
        p._request({"model": "m", "messages": []})
    assert info.value.reason == "Not Found\nResponse: gone"
    payload = {"model": "m", "messages": [], "stream": False}
    steps = p._stream_request(payload)
    assert len(standin.requests) == 2  # nothing sent yet
    standin.queue("/messages", standin.sse([delta("a"), "data: oops\n\n", delta("b")]))
    assert list(steps) == ["a", "b"]
    assert standin.requests[-1].json() == {"model": "m", "messages": [], "stream": True}
    assert payload["stream"] is False



SHRINKING_CHILD = """
from quarlo.providers import AnthropicProvider, GeminiProvider

class Shrinking:
    def __init__(self, items):
        self.items = items

    def __str__(self):
        self.items.clear()
        return "x"

blocks = []
blocks += [{"type": "text", "text": Shrinking(blocks)}, {"type": "text", "text": "never read"}]
parts = []
parts += [{"text": Shrinking(parts)}, {"text": "never read"}]
for read in (lambda: AnthropicProvider("k")._parse_chat_response({"content": blocks}),
             lambda: GeminiProvider("k")._parse_chat_response({"candidates": [{"content": {"parts": parts}}]})):
    try:
        read()
    except IndexError:
        print("IndexError")
"""


def test_a_hand_made_answer_whose_list_shrinks_while_read_raises_instead_of_crashing():
    assert run_child(SHRINKING_CHILD).split() == ["IndexError", "IndexError"]


@pytest.mark.parametrize("timeout", [True, "5"])
async def test_timeout_of_no_number_is_refused_by_name_before_sending(standin, timeout):
    with pytest.raises(TypeError, match=r"^AnthropicProvider timeout must be "):
        await provider(standin, timeout=timeout).complete("x")
    assert standin.requests == []
