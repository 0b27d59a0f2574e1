"""A `model` argument reaches the vendor's server: every adapter sends the model a call asks for, and
its own model when the call names none."""
import json

import pytest

from quarlo.core.types import Message
from quarlo.providers import AnthropicProvider, GeminiProvider, OpenAICompatibleProvider
from quarlo.runtime.model.contracts import ChatMessage, MessageRole, ModelCapability, ModelInfo, ModelRequest
from quarlo.runtime.model.runtime import ModelRuntime


def openai(standin):
    return OpenAICompatibleProvider("sk", model="own-model", base_url=standin.url)


def anthropic(standin):
    return AnthropicProvider("sk", model="own-model", base_url=standin.url)


def gemini(standin):
    return type("LocalGemini", (GeminiProvider,), {"BASE_URL": standin.url})("k", model="own-model")


def openai_answer(standin):
    standin.queue("/chat/completions", standin.json(200, standin.chat("hi")))


def anthropic_answer(standin):
    standin.queue("/messages", standin.json(200, {"content": [{"type": "text", "text": "hi"}], "stop_reason": "end_turn"}))


def gemini_answer(standin, model):
    standin.queue(f"/models/{model}:generateContent",
                  standin.json(200, {"candidates": [{"content": {"parts": [{"text": "hi"}]}, "finishReason": "STOP"}]}))


def sent_model(standin, request):
    if "/models/" in request.path:  # Gemini names the model in the path
        return request.path.split("/models/")[1].split(":")[0]
    return request.json()["model"]


@pytest.mark.parametrize("given, expected", [("picked-model", "picked-model"), (None, "own-model"), ("", "own-model")])
@pytest.mark.parametrize("make", [openai, anthropic, gemini])
@pytest.mark.parametrize("operation", ["chat", "conversation", "complete"])
async def test_model_argument_is_sent(standin, make, operation, given, expected):
    if make is openai:
        openai_answer(standin)
    elif make is anthropic:
        anthropic_answer(standin)
    else:
        gemini_answer(standin, expected)
    p = make(standin)
    kw = {} if given is None else {"model": given}
    if operation == "complete":
        await p.complete("hello", **kw)
    else:
        await getattr(p, operation)([Message(role="user", content="hello")], **kw)
    [request] = standin.requests
    assert sent_model(standin, request) == expected
    assert p._model == "own-model"


@pytest.mark.parametrize("make, path, line", [
    (openai, "/chat/completions", 'data: {"choices": [{"delta": {"content": "x"}}]}\n\n'),
    (anthropic, "/messages", 'data: {"type": "content_block_delta", "delta": {"type": "text_delta", "text": "x"}}\n\n'),
    (gemini, "/models/picked-model:streamGenerateContent?alt=sse",
     'data: {"candidates": [{"content": {"parts": [{"text": "x"}]}}]}\n\n'),
])
async def test_stream_model_argument_is_sent(standin, make, path, line):
    standin.queue(path, standin.sse([line]))
    assert [piece async for piece in make(standin).stream("hello", model="picked-model")] == ["x"]
    [request] = standin.requests
    assert sent_model(standin, request) == "picked-model"


async def test_model_of_the_wrong_type_is_refused_before_sending(standin):
    with pytest.raises(TypeError, match="model must be a str.*not int 5"):
        await openai(standin).chat([Message(role="user", content="x")], model=5)
    assert standin.requests == []


async def test_model_runtime_selection_reaches_the_server(standin):
    # The runtime passes the selected model's provider_model_id; the response names that model.
    openai_answer(standin)
    runtime = ModelRuntime()
    runtime._metadata_registry.register(
        ModelInfo("picked", provider="openai", capabilities=[ModelCapability.CHAT], provider_model_id="vendor-picked-id"))
    request = ModelRequest("r1", messages=[ChatMessage(MessageRole.USER, "hello")], model="picked")
    response = await runtime.execute(request, provider=openai(standin))
    [sent] = standin.requests
    assert json.loads(sent.body)["model"] == "vendor-picked-id"
    assert response.model == "picked"
