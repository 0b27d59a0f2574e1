"""What a replaced step returns is checked where the next step needs it: a result the built-in reader
or the caller cannot use is refused at once with ProviderError, naming the class, the step and what
it returned."""
from unittest import mock

import pytest

from quarlo.core.types import Message
from quarlo.errors.provider import ProviderError
from quarlo.providers import (AnthropicProvider, GeminiProvider, OllamaProvider, OpenAICompatibleProvider,
                              OpenRouterProvider, ProviderResponse)
from loopback_server import closed_port_url

MESSAGES = [Message(role="user", content="hi")]


def make(base, **steps):
    cls = type("My" + base.__name__, (base,), steps)
    if base is GeminiProvider:
        return cls("AIza-test")
    if base is OllamaProvider:
        return cls(base_url=closed_port_url(), embedding_model="e")
    return cls("sk-test", base_url=closed_port_url(), **({"embedding_model": "e"} if base is not AnthropicProvider else {}))


def returning(value):
    def step(self, *args, **kwargs):
        return value
    return step


OPENAI_LIKE = [OpenAICompatibleProvider, OllamaProvider, OpenRouterProvider]


async def chat(p):
    return await p.chat(MESSAGES)


async def conversation(p):
    return await p.conversation(MESSAGES)


async def embed(p):
    return await p.embed("x")


def refused(info, cls_name, step, shown):
    error = info.value
    message = str(error)
    assert message.startswith(f"{cls_name}.{step}() returned "), message
    assert shown in message, message
    assert error.details["provider"] == cls_name and error.details["step"] == step
    return error


@pytest.mark.parametrize("base", OPENAI_LIKE, ids=lambda c: c.__name__)
@pytest.mark.parametrize("answer, op, shown", [
    ({"choices": []}, chat, "'choices' is an empty list"),
    ({"choices": []}, conversation, "'choices' is an empty list"),
    ({"choices": None}, chat, "'choices' must be a list"),
    ({"choices": ["text"]}, chat, "first choice must be a dict"),
    ([{"message": {}}], chat, "must be a dict"),
    ("ok", conversation, "must be a dict"),
    ([[0.1]], embed, "must be a dict"),
], ids=["empty-choices-chat", "empty-choices-conversation", "null-choices", "str-choice", "list-chat",
        "str-conversation", "list-embed"])
async def test_an_openai_like_answer_the_reader_cannot_use_is_refused(base, answer, op, shown):
    p = make(base, _request=returning(answer))
    with pytest.raises(ProviderError) as info:
        await op(p)
    error = refused(info, type(p).__name__, "_request", shown)
    assert error.details["returned"] == type(answer).__name__


async def test_a_class_patch_on_a_subclass_is_checked_too():
    p = make(OpenAICompatibleProvider)
    with mock.patch.object(type(p), "_request", returning({"choices": []})):
        with pytest.raises(ProviderError, match=r"_request\(\) returned \{'choices': \[\]\}"):
            await p.chat(MESSAGES)


VENDOR = {
    AnthropicProvider: ({"content": "not blocks"}, "_parse_text"),
    GeminiProvider: ({"candidates": "none"}, "_parse_response"),
}


@pytest.mark.parametrize("base", [AnthropicProvider, GeminiProvider], ids=lambda c: c.__name__)
@pytest.mark.parametrize("op", [chat, conversation], ids=["chat", "conversation"])
async def test_a_vendor_answer_the_reader_cannot_use_names_the_step(base, op):
    answer, _ = VENDOR[base]
    p = make(base, _request=returning(answer))
    with pytest.raises(ProviderError) as info:
        await op(p)
    refused(info, type(p).__name__, "_request", "the built-in reader cannot read it")
    assert isinstance(info.value.__cause__, (TypeError, ValueError))
    p = make(base, _request=returning(["a", "list"]))
    with pytest.raises(ProviderError, match="must be a dict"):
        await op(p)


@pytest.mark.parametrize("base", OPENAI_LIKE + [AnthropicProvider, GeminiProvider], ids=lambda c: c.__name__)
@pytest.mark.parametrize("parsed", [{"text": "hi"}, None, "hi"], ids=["dict", "none", "str"])
async def test_a_chat_reader_must_give_a_provider_response(base, parsed):
    answer = {"choices": [{"message": {"content": "x"}}]} if base in OPENAI_LIKE else {}
    p = make(base, _request=returning(answer), _parse_chat_response=returning(parsed))
    with pytest.raises(ProviderError) as info:
        await p.chat(MESSAGES)
    refused(info, type(p).__name__, "_parse_chat_response", "must give a quarlo.providers.ProviderResponse")


@pytest.mark.parametrize("base, step", [(AnthropicProvider, "_parse_text"), (GeminiProvider, "_parse_response")],
                         ids=["anthropic", "gemini"])
async def test_a_text_reader_must_give_text(base, step):
    p = make(base, _request=returning({}), **{step: returning(42)})
    with pytest.raises(ProviderError) as info:
        await p.conversation(MESSAGES)
    refused(info, type(p).__name__, step, "must be a str")
    # A reader that gives what it must is handed through.
    good = make(base, _request=returning({}), **{step: returning("fine")})
    assert await good.complete("hi") == "fine"


async def test_a_subclass_of_the_response_passes():
    class Mine(ProviderResponse):
        pass

    reply = Mine(text="t", tool_calls=None, usage=None)
    p = make(OpenAICompatibleProvider, _request=returning({}), _parse_chat_response=returning(reply))
    assert await p.chat(MESSAGES) is reply


def pieces(*values):
    def step(self, *args, **kwargs):
        yield from values
    return step


@pytest.mark.parametrize("base", OPENAI_LIKE + [AnthropicProvider, GeminiProvider], ids=lambda c: c.__name__)
async def test_a_stream_piece_that_is_not_text_is_refused_where_it_comes(base):
    p = make(base, _stream_request=pieces("a", 5, "b"))
    got = []
    with pytest.raises(ProviderError) as info:
        async for piece in p.stream("hi"):
            got.append(piece)
    assert got == ["a"]
    message = str(info.value)
    assert message.startswith(f"{type(p).__name__}._stream_request() yielded 5 (type int)"), message
    assert info.value.details["returned"] == "int"


@pytest.mark.parametrize("base", OPENAI_LIKE + [AnthropicProvider, GeminiProvider], ids=lambda c: c.__name__)
async def test_a_stream_reader_that_is_not_iterable_is_refused_at_the_first_pull(base):
    p = make(base, _stream_request=returning(7))
    stream = p.stream("hi")
    with pytest.raises(ProviderError) as info:
        await stream.__anext__()
    refused(info, type(p).__name__, "_stream_request", "iterable of text pieces")
    assert isinstance(info.value.__cause__, TypeError)


async def test_a_huge_or_hostile_result_is_shown_in_part():
    class Hostile:
        def __repr__(self):
            raise RuntimeError("no repr")

    p = make(OpenAICompatibleProvider, _request=returning(Hostile()))
    with pytest.raises(ProviderError, match=r"returned an object whose repr\(\) failed \(type Hostile\)"):
        await p.conversation(MESSAGES)
    p = make(OpenAICompatibleProvider, _request=returning(["\ud800" + "x" * 10_000]))
    with pytest.raises(ProviderError) as info:
        await p.conversation(MESSAGES)
    assert len(str(info.value)) < 500
