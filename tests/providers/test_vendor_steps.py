"""A subclass of the Anthropic or Gemini adapter is called through the steps its operations are
made of: a step it replaces is called, in the operation's order and with the operation's arguments,
and the steps it keeps run as the built-in class runs them."""
import json
import logging
import threading

import pytest

from quarlo.core.types import Message
from quarlo.providers import AnthropicProvider, GeminiProvider, ProviderResponse
from loopback_server import closed_port_url

GEMINI_GENERATE = "/models/gemini-2.0-flash:generateContent"
GEMINI_STREAM = "/models/gemini-2.0-flash:streamGenerateContent?alt=sse"

ANTHROPIC_STEPS = ["_build_payload", "_split_messages", "_attach_images", "_request", "_headers",
                   "_parse_chat_response", "_parse_text", "_stream_request"]
GEMINI_STEPS = ["_chat_contents", "_messages_to_contents", "_request", "_backoff", "_parse_chat_response",
                "_parse_response", "_stream_request"]


def anthropic_answer(text="Hello", stop="end_turn"):
    return {"id": "msg_1", "type": "message", "role": "assistant", "content": [{"type": "text", "text": text}],
            "stop_reason": stop, "usage": {"input_tokens": 12, "output_tokens": 30}}


def anthropic_events(*pieces):
    return [("event: content_block_delta\ndata: " +
             json.dumps({"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": p}}) +
             "\n\n") for p in pieces]


def gemini_answer(text="Hello", finish="STOP"):
    return {"candidates": [{"content": {"role": "model", "parts": [{"text": text}]}, "finishReason": finish}],
            "usageMetadata": {"promptTokenCount": 3, "candidatesTokenCount": 4, "totalTokenCount": 7}}


def gemini_events(*pieces):
    return ["data: " + json.dumps({"candidates": [{"content": {"role": "model", "parts": [{"text": p}]}}]}) + "\r\n\r\n"
            for p in pieces]


class Adapter:
    """How one adapter is built over the stand-in, and where its answers go."""

    def __init__(self, cls, steps, answer_path, stream_path, answer, events):
        self.cls, self.steps = cls, steps
        self.answer_path, self.stream_path = answer_path, stream_path
        self.answer, self.events = answer, events

    def local(self, url, overrides=None):
        namespace = dict(overrides or {})
        if self.cls is GeminiProvider:
            namespace["BASE_URL"] = url
        return type("Local" + self.cls.__name__, (self.cls,), namespace)

    def make(self, cls, url, **kw):
        if self.cls is AnthropicProvider:
            return cls("sk-test", base_url=url, **kw)
        return cls("AIza-test", **kw)


ADAPTERS = {
    "anthropic": Adapter(AnthropicProvider, ANTHROPIC_STEPS, "/messages", "/messages", anthropic_answer,
                         anthropic_events),
    "gemini": Adapter(GeminiProvider, GEMINI_STEPS, GEMINI_GENERATE, GEMINI_STREAM, gemini_answer, gemini_events),
}


def recording(adapter, url, steps, log):
    """A subclass whose `steps` record their name and thread and then do what the built-in does."""
    def wrapper(name):
        def step(self, *args, **kwargs):
            log.append((name, threading.get_ident()))
            return getattr(super(cls, self), name)(*args, **kwargs)
        step.__name__ = name
        return step

    cls = adapter.local(url, {name: wrapper(name) for name in steps})
    return cls


MESSAGES = [Message(role="system", content="Be brief."), Message(role="user", content="Hi")]
IMAGES = [{"data": "aGk=", "media_type": "image/png"}]


async def run(op, p):
    if op == "chat":
        return await p.chat(MESSAGES, images=IMAGES, temperature=0.5)
    if op == "conversation":
        return await p.conversation(MESSAGES, temperature=0.5)
    if op == "complete":
        return await p.complete("Hi", temperature=0.5)
    return [piece async for piece in p.stream("Hi", temperature=0.5)]


# The steps each operation reaches, in order, when all of them are replaced.
ORDER = {
    ("anthropic", "chat"): ["_build_payload", "_split_messages", "_attach_images", "_request", "_headers",
                            "_parse_chat_response"],
    ("anthropic", "conversation"): ["_build_payload", "_split_messages", "_request", "_headers", "_parse_text"],
    ("anthropic", "complete"): ["_build_payload", "_split_messages", "_request", "_headers", "_parse_text"],
    ("anthropic", "stream"): ["_build_payload", "_split_messages", "_stream_request", "_headers"],
    ("gemini", "chat"): ["_chat_contents", "_request", "_parse_chat_response"],
    ("gemini", "conversation"): ["_messages_to_contents", "_request", "_parse_response"],
    ("gemini", "complete"): ["_request", "_parse_response"],
    ("gemini", "stream"): ["_stream_request"],
}
# The blocking exchange runs on a worker thread, and so do the steps it calls; so does the opening of
# a stream's reader (a replaced one may reach the network at once), and each of its pulls.
ON_WORKER = {"chat": {"_request", "_headers"}, "stream": {"_stream_request", "_headers"}}


def queue(standin, adapter, op, times):
    for _ in range(times):
        if op == "stream":
            standin.queue(adapter.stream_path, standin.sse(adapter.events("Hel", "lo")))
        else:
            standin.queue(adapter.answer_path, standin.json(200, adapter.answer()))


@pytest.mark.parametrize("name,op", sorted(ORDER))
async def test_every_step_is_reached_in_order_and_gives_the_built_in_result(standin, name, op):
    adapter = ADAPTERS[name]
    queue(standin, adapter, op, 2)
    built_in = await run(op, adapter.make(adapter.local(standin.url), standin.url))
    log = []
    cls = recording(adapter, standin.url, adapter.steps, log)
    got = await run(op, adapter.make(cls, standin.url))
    assert [step for step, _ in log] == ORDER[(name, op)]
    loop_thread = threading.get_ident()
    for step, thread in log:
        assert (thread != loop_thread) == (step in ON_WORKER["stream" if op == "stream" else "chat"]), step
    assert got == built_in
    first, second = standin.requests
    assert (first.path, first.json()) == (second.path, second.json())


SINGLE = [(name, op, step) for (name, op), steps in sorted(ORDER.items()) for step in steps]


@pytest.mark.parametrize("name,op,step", SINGLE)
async def test_one_replaced_step_is_called_and_the_rest_stay_built_in(standin, name, op, step):
    adapter = ADAPTERS[name]
    queue(standin, adapter, op, 2)
    built_in = await run(op, adapter.make(adapter.local(standin.url), standin.url))
    log = []
    got = await run(op, adapter.make(recording(adapter, standin.url, [step], log), standin.url))
    assert [s for s, _ in log] == [step]
    assert got == built_in
    assert standin.requests[0].json() == standin.requests[1].json()


def canned_request(name):
    if name == "anthropic":
        def _request(self, payload):
            self.seen.append(payload)
            return anthropic_answer("canned")
    else:
        def _request(self, contents, max_retries=None, generation_config=None, tools=None, tool_config=None):
            self.seen.append({"contents": contents, "generation_config": generation_config, "tools": tools,
                              "tool_config": tool_config})
            return gemini_answer("canned")
    return _request


@pytest.mark.parametrize("where", ["class", "instance"])
@pytest.mark.parametrize("name", sorted(ADAPTERS))
async def test_a_canned_request_sends_nothing(name, where):
    adapter = ADAPTERS[name]
    url = closed_port_url()
    if where == "class":
        p = adapter.make(adapter.local(url, {"_request": canned_request(name)}), url)
    else:
        p = adapter.make(adapter.local(url), url)
        p._request = canned_request(name).__get__(p)
    p.seen = []
    response = await p.chat([Message(role="user", content="Hi")], tools=[{"name": "add"}], tool_choice="auto")
    assert isinstance(response, ProviderResponse)
    assert (response.text, response.finish_reason) == ("canned", "stop")
    assert await p.complete("Hi", max_tokens=7) == "canned"
    assert await p.conversation([Message(role="user", content="Hi")]) == "canned"
    chat_seen, complete_seen, _ = p.seen
    if name == "anthropic":
        # _request is given the body _build_payload makes.
        assert chat_seen == p._build_payload([Message(role="user", content="Hi")], tools=[{"name": "add"}],
                                             tool_choice="auto", options={})
        assert complete_seen["max_tokens"] == 7
    else:
        assert chat_seen["contents"] == [{"role": "user", "parts": [{"text": "Hi"}]}]
        assert chat_seen["generation_config"] is None
        assert chat_seen["tools"][0]["functionDeclarations"][0]["name"] == "add"
        assert chat_seen["tool_config"] == {"functionCallingConfig": {"mode": "AUTO"}}
        assert complete_seen == {"contents": [{"role": "user", "parts": [{"text": "Hi"}]}],
                                 "generation_config": {"maxOutputTokens": 7}, "tools": None, "tool_config": None}


@pytest.mark.parametrize("name", sorted(ADAPTERS))
async def test_a_replaced_stream_request_is_pulled_on_a_worker_thread(name):
    adapter = ADAPTERS[name]
    url = closed_port_url()
    pulls = []

    def _stream_request(self, *args, **kwargs):
        self.seen.append((args, kwargs))
        for piece in ("a", "b"):
            pulls.append(threading.get_ident())
            yield piece
        pulls.append(threading.get_ident())

    p = adapter.make(adapter.local(url, {"_stream_request": _stream_request}), url)
    p.seen = []
    stream = p.stream("Hi", temperature=0.2)
    assert p.seen == []  # nothing is built before the first pull
    assert [piece async for piece in stream] == ["a", "b"]
    assert len(pulls) == 3 and threading.get_ident() not in pulls
    (args, kwargs), = p.seen
    if name == "anthropic":
        assert kwargs == {} and args[0]["temperature"] == 0.2 and "stream" not in args[0]
    else:
        assert args == ([{"role": "user", "parts": [{"text": "Hi"}]}],)
        assert kwargs == {"generation_config": {"temperature": 0.2}}


class Boom(Exception):
    pass


def raising(name):
    def step(self, *args, **kwargs):
        raise Boom(name)
    return step


def broken_stream(self, *args, **kwargs):
    yield "a"
    raise Boom("mid-stream")


RAISING = [
    ("anthropic", "chat", "_build_payload"), ("anthropic", "chat", "_split_messages"),
    ("anthropic", "chat", "_attach_images"), ("anthropic", "chat", "_request"), ("anthropic", "chat", "_headers"),
    ("anthropic", "chat", "_parse_chat_response"), ("anthropic", "conversation", "_parse_text"),
    ("anthropic", "stream", "_build_payload"), ("anthropic", "stream", "_stream_request"),
    ("gemini", "chat", "_chat_contents"), ("gemini", "chat", "_request"), ("gemini", "chat", "_parse_chat_response"),
    ("gemini", "conversation", "_messages_to_contents"), ("gemini", "complete", "_parse_response"),
    ("gemini", "stream", "_stream_request"),
]


@pytest.mark.parametrize("name,op,step", RAISING)
async def test_an_error_of_a_replaced_step_propagates(standin, name, op, step):
    adapter = ADAPTERS[name]
    queue(standin, adapter, op, 1)
    p = adapter.make(adapter.local(standin.url, {step: raising(step)}), standin.url)
    with pytest.raises(Boom, match=step):
        await run(op, p)


@pytest.mark.parametrize("name", sorted(ADAPTERS))
async def test_an_error_in_a_replaced_stream_ends_it_after_its_pieces(name):
    adapter = ADAPTERS[name]
    url = closed_port_url()
    p = adapter.make(adapter.local(url, {"_stream_request": broken_stream}), url)
    got = []
    with pytest.raises(Boom, match="mid-stream"):
        async for piece in p.stream("Hi"):
            got.append(piece)
    assert got == ["a"]


async def test_replaced_headers_reach_the_server(standin):
    def _headers(self):
        return {**super(cls, self)._headers(), "x-proxy-token": "t1"}

    cls = ADAPTERS["anthropic"].local(standin.url, {"_headers": _headers})
    p = cls("sk-test", base_url=standin.url)
    standin.queue("/messages", standin.json(200, anthropic_answer()), standin.json(200, anthropic_answer()))
    standin.queue("/messages", standin.sse(anthropic_events("x")))
    await p.chat([Message(role="user", content="Hi")])
    p._request({"model": "m", "messages": []})  # the blocking exchange takes them too
    assert [piece async for piece in p.stream("Hi")] == ["x"]
    assert [r.headers.get("x-proxy-token") for r in standin.requests] == ["t1", "t1", "t1"]


async def test_replaced_backoff_sets_the_waits(standin, caplog):
    calls = []

    def _backoff(self, attempt):
        calls.append(attempt)
        return 0.0

    cls = ADAPTERS["gemini"].local(standin.url, {"_backoff": _backoff})
    p = cls("AIza-test", max_retries=3)
    standin.queue(GEMINI_GENERATE, standin.json(503, "busy"), standin.json(503, "busy"),
                  standin.json(200, gemini_answer("late")))
    standin.queue(GEMINI_STREAM, standin.json(503, "busy"), standin.sse(gemini_events("s")))
    with caplog.at_level(logging.WARNING, logger="quarlo.providers.gemini"):
        assert await p.complete("Hi") == "late"
        assert [piece async for piece in p.stream("Hi")] == ["s"]
    assert calls == [0, 1, 0]
    assert [r.getMessage() for r in caplog.records] == [
        "Gemini HTTP 503 on attempt 1/3, retrying in 0.0s", "Gemini HTTP 503 on attempt 2/3, retrying in 0.0s",
        "Gemini HTTP 503 on attempt 1/3, retrying in 0.0s"]


async def test_a_replaced_backoff_answering_nan_is_refused_naming_it(standin):
    cls = ADAPTERS["gemini"].local(standin.url, {"_backoff": lambda self, attempt: float("nan")})
    p = cls("AIza-test", max_retries=3)
    standin.queue(GEMINI_GENERATE, standin.json(503, "busy"), standin.json(200, gemini_answer("late")))
    with pytest.raises(ValueError, match=r"^GeminiProvider\._backoff\(\) result must be a number, not nan$"):
        await p.complete("Hi")


@pytest.mark.parametrize("name", sorted(ADAPTERS))
async def test_steps_patched_onto_the_built_in_class_are_called_until_the_patch_is_undone(standin, monkeypatch,
                                                                                          name):
    # A recorder patched onto the built-in class replaces that step, as mock.patch.object does: the
    # operations of a subclass that changes only its settings call it, as they would call the subclass's own.
    adapter = ADAPTERS[name]
    called = []
    for step in adapter.steps:
        original = getattr(adapter.cls, step)
        monkeypatch.setattr(adapter.cls, step,
                            lambda self, *a, _n=step, _o=original, **kw: (called.append(_n), _o(self, *a, **kw))[1])
    queue(standin, adapter, "chat", 1)
    queue(standin, adapter, "stream", 1)
    p = adapter.make(adapter.local(standin.url, {"DEFAULT_LABEL": "preset"}), standin.url)
    assert (await p.chat(MESSAGES)).text == "Hello"
    assert [piece async for piece in p.stream("Hi")] == ["Hel", "lo"]
    assert called and set(called) <= set(adapter.steps)
    # undone, the class's own steps run again, natively
    monkeypatch.undo()
    called.clear()
    queue(standin, adapter, "chat", 1)
    assert (await p.chat(MESSAGES)).text == "Hello"
    assert called == []
