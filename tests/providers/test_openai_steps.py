"""A subclass of the OpenAI-compatible adapter is called through the steps its operations are made of.

The built-in class and any subclass that replaces none of them take the native exchange; a subclass
that replaces a step has it called, in the operations' order, with every other step still the built-in.
"""
import asyncio
import json
import socket
import threading
from unittest import mock

import pytest

from quarlo.core.types import Message
from quarlo.providers import OllamaProvider, OpenAICompatibleProvider, OpenRouterProvider, ProviderResponse
from quarlo.providers import openai_compat

TOOLS = [{"name": "lookup", "description": "d", "parameters": {"type": "object"}}]
SCHEMA = {"type": "object", "properties": {"a": {"type": "string"}}}
CALLS = [{"id": "call_1", "type": "function", "function": {"name": "lookup", "arguments": "{\"q\": \"x\"}"}}]


class Recording(OpenAICompatibleProvider):
    """Every step wrapped: records its name (and whether it ran off the loop thread), then calls super()."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.calls = []
        self.off_loop = []
        self.loop_thread = None

    def _note(self, name):
        self.calls.append(name)
        self.off_loop.append((name, threading.get_ident() != self.loop_thread))

    def _headers(self):
        self._note("_headers")
        return {**super()._headers(), "X-Trace": "steps"}

    def _request(self, path, payload):
        self._note("_request")
        return super()._request(path, payload)

    def _messages_to_dicts(self, messages):
        self._note("_messages_to_dicts")
        return super()._messages_to_dicts(messages)

    def _map_tool_choice(self, tool_choice):
        self._note("_map_tool_choice")
        return super()._map_tool_choice(tool_choice)

    def _map_response_format(self, response_format):
        self._note("_map_response_format")
        return super()._map_response_format(response_format)

    def _parse_chat_response(self, raw):
        self._note("_parse_chat_response")
        return super()._parse_chat_response(raw)

    async def conversation(self, messages, **kwargs):
        self._note("conversation")
        return await super().conversation(messages, **kwargs)

    def _stream_request(self, payload):
        self._note("_stream_request")
        for piece in super()._stream_request(payload):
            self._note("next")
            yield piece


def _messages():
    return [Message(role="system", content="be brief"), Message(role="user", content="hi é")]


async def _collect(agen):
    return [piece async for piece in agen]


# operation, answers to queue (path, answer), call, steps reached in order
OPERATIONS = {
    "chat": ("/chat/completions", lambda s: s.json(200, s.chat(content=None, tool_calls=CALLS)),
             lambda p: p.chat(_messages(), tools=TOOLS, tool_choice="lookup", response_format=SCHEMA, temperature=0.2),
             ["_messages_to_dicts", "_map_tool_choice", "_map_response_format", "_request", "_headers",
              "_parse_chat_response"]),
    "conversation": ("/chat/completions", lambda s: s.json(200, s.chat("fine")),
                     lambda p: p.conversation(_messages(), max_output_tokens=7, tools=TOOLS),
                     ["conversation", "_messages_to_dicts", "_request", "_headers"]),
    "complete": ("/chat/completions", lambda s: s.json(200, s.chat("done")),
                 lambda p: p.complete("say it", seed=3),
                 ["conversation", "_messages_to_dicts", "_request", "_headers"]),
    "stream": ("/chat/completions", lambda s: s.sse([s.chunk(role="assistant"), s.chunk("Hel"), s.chunk("lo"),
                                                     "data: [DONE]\n\n"]),
               lambda p: _collect(p.stream("say it", temperature=0)),
               ["_stream_request", "_headers", "next", "next"]),
    "embed": ("/embeddings", lambda s: s.json(200, {"data": [{"embedding": [1, 0.5], "index": 0}]}),
              lambda p: p.embed("one"), ["_request", "_headers"]),
    "embed_many": ("/embeddings", lambda s: s.json(200, {"data": [{"embedding": [2], "index": 1},
                                                                 {"embedding": [1], "index": 0}]}),
                   lambda p: p.embed_many(["a", "b"]), ["_request", "_headers"]),
}


@pytest.mark.parametrize("operation", list(OPERATIONS))
async def test_every_step_is_reached_in_order_and_gives_the_built_in_result(standin, operation):
    path, answer, call, expected = OPERATIONS[operation]
    kw = dict(api_key="sk-test", model="m", base_url=standin.url, embedding_model="emb")
    standin.queue(path, answer(standin), answer(standin))
    built_in = await call(OpenAICompatibleProvider(**kw))
    recording = Recording(**kw)
    recording.loop_thread = threading.get_ident()
    through_steps = await call(recording)

    assert through_steps == built_in
    assert recording.calls == expected
    # the blocking steps ran on worker threads, the others on the loop
    assert dict(recording.off_loop) == {name: name in ("_request", "_headers", "_stream_request", "next")
                                        for name in expected}
    first, second = standin.requests
    assert second.body == first.body  # the same JSON text either way
    assert second.headers["X-Trace"] == "steps" and "X-Trace" not in first.headers
    assert second.headers["Authorization"] == first.headers["Authorization"] == "Bearer sk-test"


def _closed_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"http://127.0.0.1:{port}/v1"


class Canned(OpenAICompatibleProvider):
    """Answers from memory: nothing reaches the network."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.sent = []

    def _request(self, path, payload):
        self.sent.append((path, payload))
        if path == "/embeddings":
            n = len(payload["input"]) if isinstance(payload["input"], list) else 1
            return {"data": [{"embedding": [i, 1], "index": n - 1 - i} for i in range(n)]}
        return {"choices": [{"message": {"content": "canned", "tool_calls": CALLS}, "finish_reason": "stop"}],
                "usage": {"prompt_tokens": 1, "completion_tokens": 2, "total_tokens": 3}}

    def _stream_request(self, payload):
        self.sent.append(("stream", payload))
        yield "can"
        yield "ned"


async def test_a_canned_request_sends_nothing_and_is_read_as_an_answer():
    p = Canned("k", model="m", base_url=_closed_url(), embedding_model="emb")
    tool = dict(TOOLS[0])
    reply = await p.chat(_messages(), tools=[tool], tool_choice="auto", response_format="json", max_tokens=5, top_k=1)
    assert isinstance(reply, ProviderResponse)
    assert (reply.text, reply.finish_reason, reply.usage.total_tokens) == ("canned", "tool_calls", 3)
    assert [(c.id, c.name, c.arguments) for c in reply.tool_calls] == [("call_1", "lookup", {"q": "x"})]
    assert await p.conversation(_messages()) == "canned"
    assert await p.complete("q") == "canned"
    assert await p.embed("t") == [0.0, 1.0]
    assert await p.embed_many(["a", "b"]) == [[1.0, 1.0], [0.0, 1.0]]  # sorted by index
    assert await _collect(p.stream("q", stop=["x"], other=1)) == ["can", "ned"]

    (path, payload), *rest = p.sent
    assert path == "/chat/completions"
    assert payload == {
        "model": "m",
        "messages": [{"role": "system", "content": "be brief"}, {"role": "user", "content": "hi é"}],
        "max_tokens": 5,
        "tools": [{"type": "function", "function": tool}],
        "tool_choice": "auto",
        "response_format": {"type": "json_object"},
    }
    assert list(payload) == ["model", "messages", "max_tokens", "tools", "tool_choice", "response_format"]
    assert payload["tools"][0]["function"] is tool  # the caller's map itself
    assert rest[0] == ("/chat/completions", {"model": "m", "messages": payload["messages"]})
    assert rest[1] == ("/chat/completions", {"model": "m", "messages": [{"role": "user", "content": "q"}]})
    assert rest[2] == ("/embeddings", {"model": "emb", "input": "t"})
    assert rest[3] == ("/embeddings", {"model": "emb", "input": ["a", "b"]})
    assert rest[4] == ("stream", {"model": "m", "messages": [{"role": "user", "content": "q"}], "stream": True,
                                  "stop": ["x"]})


async def test_a_canned_request_on_the_instance_is_called_too():
    p = OllamaProvider(base_url=_closed_url())
    seen = []

    def canned(path, payload):
        seen.append(threading.get_ident())
        return {"choices": [{"message": {"content": "from the instance"}}]}

    p._request = canned
    assert await p.conversation([Message(role="user", content="x")]) == "from the instance"
    assert (await p.chat([Message(role="user", content="x")])).text == "from the instance"
    assert len(seen) == 2 and threading.get_ident() not in seen


class Boom(Exception):
    pass


def _raising(step):
    error = Boom(step)

    def replaced(self, *args):
        raise error

    cls = type("Raises" + step, (OpenAICompatibleProvider,), {step: replaced})
    return cls, error


@pytest.mark.parametrize("step, operation", [
    ("_messages_to_dicts", "chat"), ("_map_tool_choice", "chat"), ("_map_response_format", "chat"),
    ("_request", "chat"), ("_headers", "chat"), ("_parse_chat_response", "chat"),
    ("_messages_to_dicts", "conversation"), ("_request", "complete"), ("_headers", "embed"),
    ("_request", "embed_many"), ("_stream_request", "stream"), ("_headers", "stream"),
])
async def test_an_error_of_a_replaced_step_propagates_unchanged(standin, step, operation):
    _, answer, call, _ = OPERATIONS[operation]
    standin.queue("/chat/completions", answer(standin))
    standin.queue("/embeddings", answer(standin))
    cls, error = _raising(step)
    p = cls("k", model="m", base_url=standin.url, embedding_model="emb")
    with pytest.raises(Boom) as caught:
        await call(p)
    assert caught.value is error
    if step != "_parse_chat_response":
        assert standin.requests == []


async def test_headers_that_are_not_text_are_refused_naming_the_class(standin):
    class BadHeaders(OpenAICompatibleProvider):
        def _headers(self):
            return {"X-Count": 3}

    with pytest.raises(TypeError, match=r"BadHeaders\._headers\(\) must return a dict of str to str.*int 3"):
        await BadHeaders("k", base_url=standin.url).complete("x")
    assert standin.requests == []


class Preset(OpenAICompatibleProvider):
    DEFAULT_BASE_URL = "http://127.0.0.1:9/v1"


class OwnRequest(OllamaProvider):
    def _request(self, path, payload):
        return super()._request(path, payload)


@pytest.mark.parametrize("cls", [OpenAICompatibleProvider, OllamaProvider, OpenRouterProvider, Preset, OwnRequest])
async def test_steps_patched_onto_the_base_class_are_called_for_it_and_every_class_derived(standin, monkeypatch,
                                                                                          cls):
    # A recorder patched onto the base class replaces that step (as mock.patch.object does) for the base and
    # every class derived from it, as a subclass's own override would; a class's own _request reaches the
    # patched one through super().
    seen = []
    steps = ("_request", "_headers", "_parse_chat_response", "_messages_to_dicts", "_stream_request")
    for step in steps:
        built_in = getattr(OpenAICompatibleProvider, step)

        def recorder(self, *args, _step=step, _built_in=built_in):
            seen.append(_step)
            return _built_in(self, *args)

        monkeypatch.setattr(OpenAICompatibleProvider, step, recorder)
    standin.queue("/chat/completions", standin.json(200, standin.chat("a")), standin.json(200, standin.chat("b")),
                  standin.sse([standin.chunk("c"), "data: [DONE]\n\n"]))
    p = cls("k", model="m", base_url=standin.url)
    assert (await p.chat([Message(role="user", content="x")])).text == "a"
    assert await p.complete("x") == "b"
    assert await _collect(p.stream("x")) == ["c"]
    assert len(standin.requests) == 3
    assert set(seen) == set(steps) and seen.count("_request") == 2 and seen.count("_stream_request") == 1
    monkeypatch.undo()
    # undone, the steps are the built-in ones again: nothing calls the recorders
    seen.clear()
    standin.queue("/chat/completions", standin.json(200, standin.chat("d")))
    assert await cls("k", model="m", base_url=standin.url).complete("x") == "d"
    assert seen == []


def _patch_class(fake):
    return mock.patch.object(OpenAICompatibleProvider, "_request", fake)


class Settings(OpenAICompatibleProvider):
    """A subclass that changes nothing but a setting."""

    DEFAULT_MODEL = "settings-model"


# (how the test double is put in place, the class of the provider)
REQUEST_PATCHES = [
    pytest.param(lambda p, fake: _patch_class(fake), OpenAICompatibleProvider, id="patch.object on the class"),
    pytest.param(lambda p, fake: _patch_class(fake), Settings, id="a subclass of the patched class"),
    pytest.param(lambda p, fake: _patch_class(mock.MagicMock(side_effect=lambda *a: fake(None, *a[-2:]))),
                 OpenAICompatibleProvider, id="a MagicMock on the class"),
    pytest.param(lambda p, fake: mock.patch.object(p, "_request", lambda *a: fake(p, *a)), OpenAICompatibleProvider,
                 id="patch.object on the instance"),
]


@pytest.mark.parametrize("place, cls", REQUEST_PATCHES)
async def test_a_patched_request_step_answers_and_nothing_reaches_the_network(place, cls):
    from quarlo.http import HTTPConnectionError

    sent = []

    def fake(self, path, payload):
        sent.append(path)
        return {"model": "m", "choices": [{"index": 0, "finish_reason": "stop",
                                           "message": {"role": "assistant", "content": "from the double"}}]}

    p = cls("k", model="m", base_url=_closed_url())
    with place(p, fake):
        assert (await p.chat([Message(role="user", content="x")])).text == "from the double"
        assert await p.complete("again") == "from the double"
    assert sent == ["/chat/completions"] * 2
    # undone, the built-in exchange is back: it goes to the (closed) address
    with pytest.raises(HTTPConnectionError):
        await p.complete("x")
    assert len(sent) == 2
