import asyncio

import pytest

from quarlo.core.types import Message
from quarlo.providers import LLMProvider, ProviderResponse, ProviderUsage


class Echo(LLMProvider):
    def __init__(self):
        self.calls = []

    async def complete(self, prompt, **kwargs):
        self.calls.append(("complete", prompt, kwargs))
        return "answer:" + prompt

    def stream(self, prompt, **kwargs):
        async def gen():
            yield prompt

        return gen()

    async def embed(self, text):
        self.calls.append(("embed", text))
        return [float(len(text))]


def test_abstract_operations_must_be_supplied():
    class NoStream(LLMProvider):
        async def complete(self, prompt, **kwargs):
            return ""

        async def embed(self, text):
            return []

    with pytest.raises(TypeError, match="stream"):
        NoStream()
    with pytest.raises(TypeError):
        LLMProvider()


async def test_default_conversation_joins_contents():
    p = Echo()
    msgs = [Message(role="user", content="a"), Message(role="assistant", content="b")]
    assert await p.conversation(msgs, temperature=0.5) == "answer:a\nb"
    assert p.calls == [("complete", "a\nb", {"temperature": 0.5})]
    assert await p.conversation([]) == "answer:"
    with pytest.raises(TypeError):
        await p.conversation([Message(role="user", content="a"), type("M", (), {"content": 3})()])


@pytest.mark.parametrize("kw", [{}, {"tools": [], "response_format": {}, "images": []}, {"tool_choice": "required"}])
async def test_default_chat_is_a_plain_chat(kw):
    p = Echo()
    r = await p.chat([Message(role="user", content="q")], temperature=0.1, **kw)
    assert r == ProviderResponse("answer:q", None, ProviderUsage(0, 0, 0))
    assert (r.finish_reason, r.raw) == ("stop", None)
    assert p.calls == [("complete", "q", {"temperature": 0.1})]
    r2 = await p.chat(messages=[Message(role="user", content="q")])
    assert r2.text == "answer:q"


@pytest.mark.parametrize("kw", [{"tools": [{"name": "t"}]}, {"response_format": {"type": "json_object"}},
                                {"images": [{"data": "AA=="}]}])
async def test_default_chat_refuses_tools_formats_and_images(kw):
    p = Echo()
    with pytest.raises(NotImplementedError) as info:
        await p.chat([Message(role="user", content="q")], **kw)
    assert str(info.value) == ("Echo does not support tools, structured output, or images; "
                               "override chat() for native support.")
    assert p.calls == []


async def test_default_batch_is_sequential_and_ordered():
    p = Echo()
    assert await p.batch(["a", "bb", "ccc"]) == [[1.0], [2.0], [3.0]]
    assert p.calls == [("embed", "a"), ("embed", "bb"), ("embed", "ccc")]
    assert await p.batch([]) == []

    class Failing(Echo):
        async def embed(self, text):
            self.calls.append(("embed", text))
            if text == "bad":
                raise ValueError("no")
            return [1.0]

    f = Failing()
    with pytest.raises(ValueError):
        await f.batch(["a", "bad", "c"])
    assert f.calls == [("embed", "a"), ("embed", "bad")]


async def test_overrides_are_used_by_the_defaults():
    class Conv(Echo):
        async def conversation(self, messages, **kwargs):
            return "own:" + str(len(messages))

    assert (await Conv().chat([Message(role="user", content="x")])).text == "own:1"


async def test_plain_functions_returning_awaitables_are_accepted():
    class Plain(Echo):
        def complete(self, prompt, **kwargs):
            fut = asyncio.get_running_loop().create_future()
            fut.set_result("plain:" + prompt)
            return fut

    assert await Plain().conversation([Message(role="user", content="x")]) == "plain:x"
