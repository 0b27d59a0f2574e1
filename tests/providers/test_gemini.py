"""The Gemini generateContent adapter against a stand-in Gemini server on loopback."""
import asyncio
import json
import http.server
import logging
import signal
import socket
import threading

import pytest

from quarlo.core.types import Message, ToolCall
from quarlo.http import HTTPConnectionError, HTTPError, HTTPTimeoutError
from quarlo.providers import GeminiProvider, LLMProvider, ProviderResponse, ProviderToolCall
from quarlo.providers import gemini
from quarlo.runtime.model.contracts.messages import ChatMessage, MessageRole

LOGGER = "quarlo.providers.gemini"
MODEL = "gemini-2.0-flash"
GENERATE = f"/models/{MODEL}:generateContent"
STREAM = f"/models/{MODEL}:streamGenerateContent?alt=sse"


def provider(standin, **kw):
    cls = type("LocalGemini", (GeminiProvider,), {"BASE_URL": standin.url})
    kw.setdefault("api_key", "AIza-SECRET")
    return cls(**kw)


def answer(*parts, finish="STOP", usage=None):
    out = {"candidates": [{"content": {"role": "model", "parts": list(parts)}, "finishReason": finish}]}
    if usage is not False:
        out["usageMetadata"] = usage or {"promptTokenCount": 3, "candidatesTokenCount": 4, "totalTokenCount": 7}
    return out


def event(*parts):
    return "data: " + json.dumps({"candidates": [{"content": {"role": "model", "parts": list(parts)}}]}) + "\r\n\r\n"


class Obj:
    def __init__(self, **kw):
        self.__dict__.update(kw)


# --- configuration and back-off -------------------------------------------------------------------

def test_defaults_and_settings():
    p = GeminiProvider("k")
    assert isinstance(p, LLMProvider)
    assert (p._api_key, p._model, p._timeout, p._timeout_retries, p._max_retries, p._retry_waits) == (
        "k", MODEL, 60.0, 1, 3, None)
    assert GeminiProvider.BASE_URL.startswith("https://") and GeminiProvider.BASE_URL.endswith("/v1beta")
    q = GeminiProvider("k", "m", 5.0, 2, 4, [0.5, 2])
    assert (q._model, q._timeout, q._timeout_retries, q._max_retries, q._retry_waits) == ("m", 5.0, 2, 4, (0.5, 2))
    assert GeminiProvider("k", retry_waits=[])._retry_waits is None


@pytest.mark.parametrize("kw, message", [
    ({"timeout_retries": 0, "max_retries": 0}, "timeout_retries must be at least 1"),
    ({"max_retries": 0}, "max_retries must be at least 1"),
    ({"retry_waits": [1.0, -0.5]}, "retry_waits must not contain a negative wait"),
])
def test_constructor_checks(kw, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        GeminiProvider("k", **kw)


def test_backoff():
    assert [GeminiProvider("k")._backoff(n) for n in (0, 1, 3)] == [1.0, 2.0, 8.0]
    p = GeminiProvider("k", retry_waits=(0.5, 2.0))
    assert [p._backoff(n) for n in (0, 1, 2, 7)] == [0.5, 2.0, 2.0, 2.0]


# --- request pieces -------------------------------------------------------------------------------

def contents(*messages):
    return GeminiProvider("k")._chat_contents(list(messages))


def test_chat_contents_roles_text_and_tool_calls():
    got = contents(
        Message(role="system", content="S"),
        Message(role="user", content="U"),
        Message(role="user", content=""),
        Message(role="assistant", content="", metadata={"tool_calls": [
            {"name": "calc", "arguments": {"x": 1}, "extras": {"thoughtSignature": "sig"}}]}),
        Message(role="assistant", content="two", metadata={"tool_calls": [
            {"name": "a"}, ProviderToolCall(id="c", name="b", arguments={"y": 2}, extras={"thoughtSignature": ""})]}),
        ChatMessage(role=MessageRole.ASSISTANT, content=None, tool_calls=[ToolCall(id="1", name="f", arguments={})]),
        Message(role="assistant", content="again"),
        Message(role="user", content="", metadata={"tool_calls": [{"name": "u"}]}),
    )
    assert got == [
        {"role": "user", "parts": [{"text": "S"}]},
        {"role": "user", "parts": [{"text": "U"}]},
        {"role": "model", "parts": [{"functionCall": {"name": "calc", "args": {"x": 1}}, "thoughtSignature": "sig"}]},
        {"role": "model", "parts": [{"text": "two"}, {"functionCall": {"name": "a", "args": {}}},
                                    {"functionCall": {"name": "b", "args": {"y": 2}}}]},
        {"role": "model", "parts": [{"functionCall": {"name": "f", "args": {}}}]},
        {"role": "model", "parts": [{"text": "again"}]},
        {"role": "user", "parts": [{"functionCall": {"name": "u", "args": {}}}]},
    ]
    assert contents(Message(role="user", content="")) == []


@pytest.mark.parametrize("content, response", [
    ('{"temp": 21}', {"temp": 21}),
    ("42", {"result": 42}),
    ("sunny", {"result": "sunny"}),
    ("[1, 2]", {"result": [1, 2]}),
    ("null", {"result": None}),
    ("", {"result": ""}),
    (None, {"result": None}),
])
def test_tool_results_become_function_responses(content, response):
    [got] = contents(Message(role="tool", content=content, metadata={"tool_name": "weather", "tool_call_id": "x"}))
    assert got == {"role": "user", "parts": [{"functionResponse": {"name": "weather", "response": response}}]}


def test_tool_name_from_the_attribute_and_refusals():
    [got] = contents(Obj(role="tool", content="1", metadata={"tool_name": ""}, name="calc"))
    assert got["parts"][0]["functionResponse"]["name"] == "calc"
    with pytest.raises(ValueError, match=r"tool message requires the tool name in metadata\['tool_name'\]"):
        contents(Obj(role="tool", content="1", metadata={}, name=""))
    with pytest.raises(TypeError, match="^GeminiProvider.chat supports str content only"):
        contents(Obj(role="tool", content=["part"]))
    with pytest.raises(KeyError):
        contents(Message(role="assistant", content="", metadata={"tool_calls": [{"arguments": {}}]}))
    with pytest.raises(AttributeError):
        contents(Message(role="assistant", content="", metadata={"tool_calls": [Obj(name="f")]}))


def test_conversation_contents():
    got = GeminiProvider("k")._messages_to_contents([
        Message(role="system", content="s"), Message(role="assistant", content="a"), Message(role="tool", content="t"),
        Message(role="user", content="")])
    assert got == [{"role": "user", "parts": [{"text": "s"}]}, {"role": "model", "parts": [{"text": "a"}]},
                   {"role": "model", "parts": [{"text": "t"}]}, {"role": "user", "parts": [{"text": ""}]}]


def test_generation_config_tools_and_tool_config():
    assert gemini._generation_config({"max_tokens": 100, "max_output_tokens": 200, "unknown": 1}) == {
        "maxOutputTokens": 200}
    cfg = gemini._generation_config({"stop_sequences": ["b"], "temperature": None, "stop": "a", "seed": 3, "top_k": 2,
                                     "top_p": 0.1, "frequency_penalty": 0.5, "presence_penalty": 0.2})
    assert list(cfg.items()) == [("temperature", None), ("topP", 0.1), ("topK", 2), ("stopSequences", ["b"]),
                                 ("seed", 3), ("frequencyPenalty", 0.5), ("presencePenalty", 0.2)]
    assert gemini._generation_config({}) == {}
    odd = {"type": "object", "title": "kept", "$ref": "#/x"}
    assert gemini._function_declarations([{"name": "now"}, {"name": "f", "description": "d", "parameters": odd}]) == [
        {"functionDeclarations": [
            {"name": "now", "description": "", "parameters": {"type": "object", "properties": {}}},
            {"name": "f", "description": "d", "parameters": odd}]}]
    assert gemini._function_declarations([]) == [{"functionDeclarations": []}]
    assert [gemini._tool_config(c) for c in ("auto", "none", "required", "any", "AUTO", None)] == [
        {"functionCallingConfig": {"mode": "AUTO"}}, {"functionCallingConfig": {"mode": "NONE"}},
        {"functionCallingConfig": {"mode": "ANY"}},
        {"functionCallingConfig": {"mode": "ANY", "allowedFunctionNames": ["any"]}},
        {"functionCallingConfig": {"mode": "ANY", "allowedFunctionNames": ["AUTO"]}}, None]


def test_schema_cleaning():
    schema = {"title": "T", "type": "object", "$schema": "x",
              "properties": {"title": {"type": "string"}, "n": {"type": "integer", "default": 3}},
              "required": ["title"], "additionalProperties": False,
              "anyOf": [{"type": "string", "title": "s"}, {"type": "null"}], "enum": ["a", "b"]}
    assert gemini._sanitize_schema(schema) == {"type": "object", "properties": {"n": {"type": "integer"}},
                                               "required": ["title"], "anyOf": [{"type": "string"}, {"type": "null"}],
                                               "enum": ["a", "b"]}
    assert schema["title"] == "T"
    with pytest.raises(ValueError, match=r"^Gemini responseSchema does not support \$ref/\$defs; flatten the schema"):
        gemini._sanitize_schema({"properties": {"a": {"items": {"$defs": {}}}}})
    assert gemini._UNSUPPORTED_SCHEMA_KEYS == {"default", "additionalProperties", "title", "$schema"}


def test_response_schema_sources():
    class Weather:
        @classmethod
        def model_json_schema(cls):
            return {"title": "Weather", "type": "object", "properties": {"t": {"type": "number", "title": "T"}}}

    class Nested(Weather):
        @classmethod
        def model_json_schema(cls):
            return {"$defs": {"W": {}}, "type": "object"}

    assert gemini._response_schema(Weather) == {"type": "object", "properties": {"t": {"type": "number"}}}
    with pytest.raises(ValueError, match=r"\$ref/\$defs"):
        gemini._response_schema(Nested)
    for value, name in ((Weather(), "Weather"), ("json", "str"), (dict, "type")):
        with pytest.raises(TypeError) as info:
            gemini._response_schema(value)
        assert str(info.value) == ("response_format must be a JSON-schema dict or a pydantic BaseModel subclass, got "
                                   + name)


def test_image_parts():
    assert gemini._image_parts([{"data": "AA"}, {"data": "BB", "media_type": "image/webp"}]) == [
        {"inlineData": {"mimeType": "image/png", "data": "AA"}}, {"inlineData": {"mimeType": "image/webp", "data": "BB"}}]
    assert gemini._image_parts([]) == []
    for bad in ([{"media_type": "image/png"}], ["AA"]):
        with pytest.raises(TypeError, match="^images must be dicts with 'data' \\(base64 str\\) and 'media_type' keys$"):
            gemini._image_parts(bad)


# --- answers --------------------------------------------------------------------------------------

@pytest.mark.parametrize("raw, text, calls, finish, usage", [
    ({"promptFeedback": {"blockReason": "SAFETY"}, "usageMetadata": {"promptTokenCount": 5}}, None, None,
     "content_filter", (5, 0, 0)),
    ({}, None, None, "unknown", (0, 0, 0)),
    ({"candidates": []}, None, None, "unknown", (0, 0, 0)),
    (answer({"text": "x"}, finish=None, usage=False) | {"candidates": [{"content": {"parts": [{"text": "x"}]}}]},
     "x", None, "stop", (0, 0, 0)),
    (answer({"thought": True, "text": "t"}, {"text": "A"}, {"text": "B"}), "AB", None, "stop", (3, 4, 7)),
    (answer({"text": "T"}, {"functionCall": {"name": "f", "args": {"a": 1}}}), "T", [("call_1", "f", {"a": 1}, None)],
     "tool_calls", (3, 4, 7)),
    (answer({"functionCall": {"name": "a"}}, {"text": "mid"}, {"functionCall": {"args": None}, "text": "dropped"}),
     "mid", [("call_0", "a", {}, None), ("call_2", "", {}, None)], "tool_calls", (3, 4, 7)),
    (answer({"functionCall": {"name": "f"}, "thoughtSignature": "s1"}, finish="MAX_TOKENS"), None,
     [("call_0", "f", {}, {"thoughtSignature": "s1"})], "length", (3, 4, 7)),
    (answer({"functionCall": {"name": "f"}, "thoughtSignature": ""}, finish="WEIRD"), None,
     [("call_0", "f", {}, None)], "unknown", (3, 4, 7)),
    (answer({"thought": True, "functionCall": {"name": "f"}}, finish="SAFETY"), None, None, "safety", (3, 4, 7)),
    (answer({"text": "x"}, usage={"promptTokenCount": 1, "candidatesTokenCount": 1, "totalTokenCount": 9}), "x", None,
     "stop", (1, 1, 9)),
])
def test_parse_chat_response(raw, text, calls, finish, usage):
    r = GeminiProvider("k")._parse_chat_response(raw)
    assert isinstance(r, ProviderResponse) and r.raw is raw
    assert r.text == text and r.finish_reason == finish
    assert (r.usage.input_tokens, r.usage.output_tokens, r.usage.total_tokens) == usage
    got = None if r.tool_calls is None else [(c.id, c.name, c.arguments, c.extras) for c in r.tool_calls]
    assert got == calls


def test_parse_response_and_errors():
    p = GeminiProvider("k")
    assert p._parse_response(answer({"thought": True, "text": "t"}, {"text": "A"}, {"text": "B"})) == "A"
    assert p._parse_response(answer({"functionCall": {}}, {"text": "B"})) == ""
    assert p._parse_response(answer({"thought": True, "text": "t"})) == ""
    assert p._parse_response({"candidates": [{"content": {"parts": [{"text": "1"}]}}, {"x": 1}]}) == "1"
    with pytest.raises(TypeError):
        p._parse_chat_response({"candidates": [{"content": None}]})
    with pytest.raises(ValueError):
        p._parse_chat_response({"usageMetadata": {"promptTokenCount": "many"}})


async def test_chat_sends_the_key_in_a_header_and_reads_the_answer(standin):
    raw = answer({"text": "Hi"}, {"functionCall": {"name": "calc", "args": {"x": 1}}, "thoughtSignature": "sig"})
    standin.queue(GENERATE, standin.json(200, raw))
    p = provider(standin)
    r = await p.chat([Message(role="user", content="héllo")], tools=[{"name": "calc"}], tool_choice="calc",
                     response_format={"type": "object", "title": "x"}, temperature=0.5, unknown=1)
    [req] = standin.requests
    assert req.path == "/v1" + GENERATE  # no key in the URL
    assert req.headers["x-goog-api-key"] == "AIza-SECRET" and req.headers["Content-Type"] == "application/json"
    assert b"h\\u00e9llo" in req.body
    body = req.json()
    assert list(body) == ["contents", "generationConfig", "tools", "toolConfig"]
    assert body["generationConfig"] == {"temperature": 0.5, "responseMimeType": "application/json",
                                        "responseSchema": {"type": "object"}}
    assert body["toolConfig"] == {"functionCallingConfig": {"mode": "ANY", "allowedFunctionNames": ["calc"]}}
    assert r.text == "Hi" and r.finish_reason == "tool_calls" and r.raw == raw
    assert r.tool_calls == [ProviderToolCall(id="call_1", name="calc", arguments={"x": 1},
                                             extras={"thoughtSignature": "sig"})]


@pytest.mark.parametrize("messages, kw, expected", [
    ([], {"images": [{"data": "AA"}]},
     {"contents": [{"role": "user", "parts": [{"inlineData": {"mimeType": "image/png", "data": "AA"}}]}]}),
    ([Message(role="user", content="q"), Message(role="assistant", content="a")], {"images": [{"data": "AA"}]},
     {"contents": [{"role": "user", "parts": [{"text": "q"}]},
                   {"role": "model", "parts": [{"text": "a"}, {"inlineData": {"mimeType": "image/png", "data": "AA"}}]}]}),
    ([Message(role="user", content="q")], {"tool_choice": "required"}, {"contents": [{"role": "user", "parts": [{"text": "q"}]}]}),
    ([Message(role="user", content="q")], {"tools": [], "response_format": None},
     {"contents": [{"role": "user", "parts": [{"text": "q"}]}]}),
    ([Message(role="user", content="q")], {"response_format": {}},
     {"contents": [{"role": "user", "parts": [{"text": "q"}]}],
      "generationConfig": {"responseMimeType": "application/json", "responseSchema": {}}}),
])
async def test_chat_bodies(standin, messages, kw, expected):
    standin.queue(GENERATE, standin.json(200, answer({"text": "ok"})))
    await provider(standin).chat(messages, **kw)
    assert standin.requests[0].json() == expected


async def test_model_name_is_escaped_in_the_path(standin):
    p = provider(standin, model="../x?key=1#frag")
    standin.queue("/models/..%2Fx%3Fkey%3D1%23frag:generateContent", standin.json(200, answer({"text": "ok"})))
    assert await p.complete("x") == "ok"
    assert standin.requests[0].path == "/v1/models/..%2Fx%3Fkey%3D1%23frag:generateContent"


async def test_complete_and_conversation(standin):
    standin.queue(GENERATE, standin.json(200, answer({"thought": True, "text": "t"}, {"text": "A"}, {"text": "B"})),
                  standin.json(200, {"promptFeedback": {"blockReason": "SAFETY"}}))
    p = provider(standin)
    assert await p.complete("P", max_tokens=5, tools=[{"name": "x"}]) == "A"
    assert standin.requests[0].json() == {"contents": [{"role": "user", "parts": [{"text": "P"}]}],
                                          "generationConfig": {"maxOutputTokens": 5}}
    assert await p.conversation([Message(role="system", content="s"), Message(role="assistant", content="a")]) == ""
    assert standin.requests[1].json() == {"contents": [{"role": "user", "parts": [{"text": "s"}]},
                                                       {"role": "model", "parts": [{"text": "a"}]}]}


async def test_refused_input_and_embed_send_nothing(standin):
    p = provider(standin)
    with pytest.raises(TypeError, match="response_format"):
        await p.chat([Obj(role="user", content="x")], response_format="json", images=["bad"])
    with pytest.raises(NotImplementedError, match=r"^Use quarlo.embedding.EmbeddingProvider for embeddings. "
                                                  r"GeminiProvider only handles chat completion.$"):
        await p.embed("x")
    assert standin.requests == []


# --- transport ------------------------------------------------------------------------------------

async def test_status_retries_follow_the_schedule(standin, caplog):
    standin.queue(GENERATE, *[standin.json(503, {"error": {"code": 503}})] * 4, standin.json(503, "last"))
    caplog.set_level(logging.WARNING, LOGGER)
    with pytest.raises(HTTPError) as info:
        await provider(standin, max_retries=5, retry_waits=[0, 0.01]).complete("x")
    e = info.value
    assert e.code == 503 and e.reason == "Service Unavailable\nResponse: last"
    assert "AIza-SECRET" not in str(e) and "AIza-SECRET" not in repr(e.__dict__) and "AIza" not in e.url
    assert len(standin.requests) == 5 and len({r.body for r in standin.requests}) == 1
    warnings = [r for r in caplog.records if r.name == LOGGER]
    assert {w.msg for w in warnings} == {"Gemini HTTP %d on attempt %d/%d, retrying in %.1fs"}
    assert [w.args for w in warnings] == [(503, 1, 5, 0.0), (503, 2, 5, 0.01), (503, 3, 5, 0.01), (503, 4, 5, 0.01)]
    assert warnings[1].getMessage() == "Gemini HTTP 503 on attempt 2/5, retrying in 0.0s"


async def test_retry_then_success(standin, caplog):
    standin.queue(GENERATE, standin.json(429, "slow"), standin.json(200, answer({"text": "ok"})))
    caplog.set_level(logging.WARNING, LOGGER)
    assert await provider(standin, retry_waits=[0]).complete("x") == "ok"
    assert len(standin.requests) == 2 and len(caplog.records) == 1


@pytest.mark.parametrize("status, max_retries", [(529, 3), (400, 3), (404, 3), (429, 1)])
async def test_final_statuses_fail_at_once(standin, caplog, status, max_retries):
    standin.queue(GENERATE, standin.json(status, "nope"))
    caplog.set_level(logging.WARNING, LOGGER)
    with pytest.raises(HTTPError) as info:
        await provider(standin, max_retries=max_retries, retry_waits=[0]).complete("x")
    assert info.value.code == status and info.value.reason.endswith("\nResponse: nope")
    assert len(standin.requests) == 1 and not caplog.records


async def test_socket_time_outs(standin, caplog):
    caplog.set_level(logging.WARNING, LOGGER)
    standin.queue(GENERATE, standin.hang(1.0))
    with pytest.raises(HTTPTimeoutError):
        await provider(standin, timeout=0.2).complete("x")
    assert not caplog.records
    standin.queue(GENERATE, standin.hang(1.0), standin.hang(1.0), standin.hang(1.0))
    with pytest.raises(TimeoutError):
        await provider(standin, timeout=0.2, timeout_retries=3).complete("x")
    warnings = [r for r in caplog.records if r.name == LOGGER]
    assert [(w.msg, w.args) for w in warnings] == [("Gemini socket timeout on attempt %d/%d, retrying", (1, 3)),
                                                   ("Gemini socket timeout on attempt %d/%d, retrying", (2, 3))]
    standin.queue(GENERATE, standin.hang(1.0), standin.json(200, answer({"text": "late"})))
    assert await provider(standin, timeout=0.2, timeout_retries=2).complete("x") == "late"


async def test_refused_connection_is_not_retried(caplog):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    cls = type("Closed", (GeminiProvider,), {"BASE_URL": f"http://127.0.0.1:{port}/v1beta"})
    caplog.set_level(logging.WARNING, LOGGER)
    with pytest.raises(HTTPConnectionError):
        await cls("k", timeout_retries=3).complete("x")
    assert not caplog.records


# --- streaming ------------------------------------------------------------------------------------

async def test_stream_delivers_text_pieces(standin, caplog):
    standin.queue(STREAM, standin.sse([
        event({"text": "Hel"}), "event: x\n: comment\n\n", event({"functionCall": {"name": "f"}}),
        event({"thought": True, "text": "t"}, {"text": "lo"}), "data:\n\n", event({"text": ""}), "data: [DONE]\n\n",
        'data:{"candidates": [{"content": {"parts": [{"text": " w\\u00f6rld"}]}}]}\n\n']))
    caplog.set_level(logging.WARNING, LOGGER)
    p = provider(standin)
    assert [x async for x in p.stream("hi", temperature=0, tools=[{"name": "f"}])] == ["Hel", "lo", " wörld"]
    [req] = standin.requests
    assert req.path == "/v1" + STREAM and req.headers["x-goog-api-key"] == "AIza-SECRET"
    assert req.json() == {"contents": [{"role": "user", "parts": [{"text": "hi"}]}],
                          "generationConfig": {"temperature": 0}}
    [w] = [r for r in caplog.records if r.name == LOGGER]
    assert w.getMessage() == "Skipping malformed SSE data line: '[DONE]'"


async def test_stream_is_lazy_retries_its_opening_and_reports_failures(standin, caplog):
    p = provider(standin, retry_waits=[0])
    agen = p.stream("x")
    await asyncio.sleep(0.05)
    assert standin.requests == []
    standin.queue(STREAM, standin.json(500, "oops"), standin.sse([event({"text": "a"})]))
    assert [x async for x in agen] == ["a"]
    assert len(standin.requests) == 2 and "generationConfig" not in standin.requests[1].json()
    standin.queue(STREAM, standin.json(403, "denied"))
    with pytest.raises(HTTPError) as info:
        await p.stream("x").__anext__()
    assert info.value.reason == "Forbidden\nResponse: denied"


async def test_stream_cut_mid_way(standin):
    standin.queue(STREAM, standin.sse([event({"text": "a"}), event({"text": "b"}), 'data: {"candi'], drop=True))
    got = []
    with pytest.raises(HTTPConnectionError):
        async for piece in provider(standin).stream("x"):
            got.append(piece)
    assert got == ["a", "b"]


async def test_stream_events_nest_to_the_json_readers_limit_and_no_deeper(standin):
    # The event object and its "pad" arrays: 1000 levels are read, 1001 end the stream with the
    # reader's refusal, as a whole reply nesting so deep is refused.
    head = 'data: {"candidates": [{"content": {"parts": [{"text": "b"}]}}], "pad": '
    standin.queue(STREAM, standin.sse([event({"text": "a"}), head + "[" * 999 + "]" * 999 + "}\n\n",
                                       head + "[" * 1000 + "]" * 1000 + "}\n\n", event({"text": "never"})]))
    got = []
    with pytest.raises(RecursionError, match=r"^JSON nested too deeply: arrays and objects nest at most 1000 levels, "
                                             r"and level 1001 opens at line 1 column 1065 \(char 1064\)$"):
        async for piece in provider(standin).stream("x"):
            got.append(piece)
    assert got == ["a", "b"]


class Interrupted(Exception):
    pass


@pytest.mark.parametrize("wait", [float("inf"), 1e300, 2**64], ids=["inf", "1e300", "2**64"])
def test_a_blocking_retry_wait_past_any_clock_waits_until_a_signal_ends_it(loopback_server, wait):
    # The server answers 503; a moment later a signal reaches the calling thread, whose handler
    # raises (as Ctrl-C raises KeyboardInterrupt): the wait before the second attempt lasts until then,
    # where a wait that overflowed would have made every attempt at once and raised the last 503.
    caller = threading.get_ident()
    later = []

    class Busy(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            self.rfile.read(int(self.headers["Content-Length"]))
            self.server.posts += 1
            self.send_response(503)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"{}")
            self.wfile.flush()
            timer = threading.Timer(0.05, signal.pthread_kill, (caller, signal.SIGUSR1))
            later.append(timer)
            timer.start()

    srv = loopback_server(Busy)
    srv.posts = 0
    p = type("LocalGemini", (GeminiProvider,), {"BASE_URL": srv.url("/v1")})("AIza-x", retry_waits=[wait])

    def interrupt(signum, frame):
        raise Interrupted

    previous = signal.signal(signal.SIGUSR1, interrupt)
    try:
        with pytest.raises(Interrupted):
            p._request([], generation_config={})
    finally:
        for timer in later:
            timer.cancel()
        signal.signal(signal.SIGUSR1, previous)
    assert srv.posts == 1


def test_module_tables():
    assert gemini._FINISH_REASONS["SAFETY"] == "safety" and gemini._FINISH_REASONS["SPII"] == "content_filter"
    assert len(gemini._FINISH_REASONS) == 8
    assert list(gemini._GENERATION_OPTIONS)[:2] == ["temperature", "top_p"] and len(gemini._GENERATION_OPTIONS) == 10
    assert gemini._TOOL_CHOICE_MODES == {"auto": "AUTO", "none": "NONE", "required": "ANY"}
    assert gemini.logger.name == LOGGER and gemini._STREAM_END is not None


def test_blocking_request_and_stream_request(standin, caplog):
    p = provider(standin, retry_waits=[0])
    standin.queue(GENERATE, standin.json(500, "a"), standin.json(500, "b"))
    caplog.set_level(logging.WARNING, LOGGER)
    with pytest.raises(HTTPError) as info:
        p._request([], max_retries=2, generation_config={}, tools=[], tool_config=None)
    assert info.value.reason == "Internal Server Error\nResponse: b" and len(caplog.records) == 1
    assert standin.requests[0].json() == {"contents": []}
    standin.queue(GENERATE, standin.json(200, answer({"text": "ok"})))
    assert p._request([{"role": "user", "parts": [{"text": "x"}]}], tool_config={"functionCallingConfig": {}}) == \
        answer({"text": "ok"})
    assert list(standin.requests[-1].json()) == ["contents", "toolConfig"]
    steps = p._stream_request([], {"temperature": 1})
    assert len(standin.requests) == 3  # nothing sent yet
    standin.queue(STREAM, standin.sse([event({"text": "a"}), event({"text": "b"})]))
    assert list(steps) == ["a", "b"]
    assert standin.requests[-1].json() == {"contents": [], "generationConfig": {"temperature": 1}}


@pytest.mark.parametrize("timeout", [True, "5"])
async def test_timeout_of_no_number_is_refused_by_name_before_sending(standin, timeout):
    with pytest.raises(TypeError, match=r"^GeminiProvider timeout must be "):
        await provider(standin, timeout=timeout).complete("x")
    assert standin.requests == []
