import asyncio
import inspect
import logging
import re

import pytest

from quarlo.core.types import ToolCall
from quarlo.providers.contracts import ProviderResponse, ProviderToolCall, ProviderUsage
from quarlo.runtime.model.contracts import (ChatMessage, ContentPart, CostInfo, FinishReason, MessageRole,
                                            ModelCapability, ModelInfo, ModelRequest, ModelResponse,
                                            NoModelAvailableError, RequestTransformationError, TokenUsage)
from quarlo.runtime.model.cost.calculator import CostCalculator, CostEstimate
from quarlo.runtime.model.cost.tracker import CostTracker
from quarlo.runtime.model.interface import ModelRuntimeInterface
from quarlo.runtime.model.metadata.registry import ModelMetadataRegistry
from quarlo.runtime.model.runtime import _CHAT_OPTION_FIELDS, ModelRuntime
from quarlo.runtime.model.selection.default import DefaultModelSelector
from quarlo.runtime.model.selection.selector import ModelSelector, SelectedModel
from quarlo.runtime.model.tokens.tracker import TokenUsageTracker

CHAT = ModelCapability.CHAT


def info(name="m", provider="p", caps=(CHAT,), **kw):
    kw.setdefault("provider_model_id", name + "-id")
    return ModelInfo(name, provider=provider, capabilities=list(caps), **kw)


def user(*texts):
    return [ChatMessage(MessageRole.USER, t) for t in texts]


def runtime(*models, **kw):
    rt = ModelRuntime(**kw)
    for m in models:
        rt._metadata_registry.register(m)
    return rt


class Calc(CostCalculator):
    provider_name = "p"

    def estimate_cost(self, model, input_tokens, output_tokens):
        return CostEstimate(0.0)

    def calculate_actual_cost(self, model, usage):
        return usage.total_tokens / 1000


# --- interface and construction ---------------------------------------------------------------------

def test_interface_is_abstract_and_runtime_implements_it():
    with pytest.raises(TypeError):
        ModelRuntimeInterface()

    class Partial(ModelRuntimeInterface):
        async def execute(self, request, context=None):
            return None

    with pytest.raises(TypeError):
        Partial()

    class Full(Partial):
        async def execute(self, request, context=None, provider=None):
            return provider

        def stream(self, request, context=None, provider=None):
            return None

        async def batch(self, requests, context=None):
            return []

        def list_models(self, capability=None):
            return []

        def get_model_info(self, model, provider=None):
            return None

        def supports_streaming(self, model, capability):
            return False

    assert asyncio.run(Full().execute(ModelRequest("r"), None)) is None
    assert isinstance(ModelRuntime(), ModelRuntimeInterface)
    assert list(inspect.signature(ModelRuntimeInterface.stream).parameters) == ["self", "request", "context", "provider"]
    assert inspect.iscoroutinefunction(ModelRuntime.execute) and inspect.iscoroutinefunction(ModelRuntime.batch)
    assert list(inspect.signature(ModelRuntime.execute).parameters) == ["self", "request", "context", "provider"]


def test_construction_defaults_and_shared_tables():
    rt = ModelRuntime()
    assert isinstance(rt._metadata_registry, ModelMetadataRegistry)
    assert isinstance(rt._selector, DefaultModelSelector) and isinstance(rt._usage_tracker, TokenUsageTracker)
    assert isinstance(rt._cost_tracker, CostTracker) and rt._transformers == {} and rt._adapters == {}
    reg, adapters, empty = ModelMetadataRegistry(), {"p": object()}, {}
    rt = ModelRuntime(reg, adapters=adapters, transformers=empty)
    assert rt._metadata_registry is reg and rt._adapters is adapters and rt._transformers is not empty
    assert _CHAT_OPTION_FIELDS == ("temperature", "max_tokens", "top_p", "top_k", "stop", "seed",
                                   "frequency_penalty", "presence_penalty")
    with pytest.raises(TypeError, match="unexpected keyword argument 'registry'"):
        ModelRuntime(registry=reg)


@pytest.mark.parametrize("value, expected", [
    ("", CHAT), ("vision", ModelCapability.VISION), ("VISION", CHAT), ("Vision", CHAT), (None, CHAT),
    (7, CHAT), (ModelCapability.EMBEDDING, ModelCapability.EMBEDDING),
])
def test_resolve_capability(value, expected):
    assert ModelRuntime()._resolve_capability(ModelRequest("r", capability=value)) is expected


# --- execute -------------------------------------------------------------------------------------

async def test_execute_stamps_prices_and_records(scripted):
    model = info(pricing=None)
    rt = runtime(model, cost_tracker=CostTracker({"p": Calc()}))
    req = ModelRequest("req-1", messages=user("hi"))
    first = await rt.execute(req, provider=scripted)
    second = await rt.execute(req, None, scripted)
    assert first.request_id == "req-1" and first.capability == "chat" and type(first.capability) is str
    for r in (first, second):
        assert re.fullmatch(r"resp_[0-9a-f]{12}", r.response_id)
    assert first.response_id != second.response_id
    assert (first.content, first.model, first.provider, first.finish_reason) == ("answer", "m", "p", FinishReason.STOP)
    assert first.usage == TokenUsage(10, 5, 15) and first.cost == CostInfo()
    assert first.latency_ms > 0 and isinstance(first.latency_ms, float)
    assert [r.cost for r in rt._cost_tracker.records] == [0.015, 0.015]
    assert model.avg_latency_ms == pytest.approx((first.latency_ms + second.latency_ms) / 2)


async def test_execute_unpriced_without_calculator(scripted, caplog):
    rt = runtime(info())
    with caplog.at_level(logging.WARNING, logger="quarlo.runtime.model.cost.tracker"):
        response = await rt.execute(ModelRequest("r"), provider=scripted)
    assert rt._cost_tracker.unpriced_calls == 1 and response.cost == CostInfo()


async def test_missing_provider_after_selection(scripted):
    model = info()
    rt = runtime(model)
    with pytest.raises(RequestTransformationError) as e:
        await rt.execute(ModelRequest("r"))
    assert e.value.message == "No provider provided" and e.value.details == {"provider": ""}
    assert model.avg_latency_ms is None and rt._cost_tracker.unpriced_calls == 0
    with pytest.raises(NoModelAvailableError) as e:
        await ModelRuntime().execute(ModelRequest("r"))
    assert e.value.details["candidates_count"] == 0


async def test_selection_uses_registry_candidates_and_context(scripted):
    seen = []

    class Last(ModelSelector):
        name = "last"

        async def select(self, capability, candidates, request, context=None):
            seen.append((capability, [c.name for c in candidates], context))
            return SelectedModel(candidates[-1])

    rt = runtime(info("a"), info("b"), info("old", deprecated=True), info("eye", caps=(ModelCapability.VISION,)),
                 selector=Last())
    response = await rt.execute(ModelRequest("r", model="a", provider="x"), {"ctx": 1}, scripted)
    assert response.model == "b" and seen == [(CHAT, ["a", "b"], {"ctx": 1})]


@pytest.mark.parametrize("request_kwargs, expected", [
    ({"temperature": 0}, {"temperature": 0}),
    ({}, {}),
    ({"top_p": 0.5, "stop": [], "seed": 0, "max_tokens": 7}, {"max_tokens": 7, "top_p": 0.5, "stop": [], "seed": 0}),
])
async def test_chat_receives_set_options_only(scripted, request_kwargs, expected):
    await runtime(info()).execute(ModelRequest("r", **request_kwargs), provider=scripted)
    call = scripted.chats[0]
    assert call == dict(messages=[], tools=None, tool_choice=None, response_format=None, images=None,
                        model="m-id", **expected)
    assert list(call)[6:] == list(expected)


async def test_chat_receives_the_request_objects(scripted):
    messages, tools = user("a", "b"), [{"type": "function"}]
    await runtime(info()).execute(ModelRequest("r", messages=messages, tools=tools, tool_choice="auto",
                                               response_format={"type": "json_object"}), provider=scripted)
    call = scripted.chats[0]
    assert call["messages"] is messages and call["tools"] is tools and call["tool_choice"] == "auto"


async def test_conversation_only_provider():
    class Conv:
        async def conversation(self, **kw):
            self.kw = kw
            return "plain text"

    p = Conv()
    response = await runtime(info()).execute(ModelRequest("r", top_p=0.1, stop=["x"]), provider=p)
    assert p.kw == {"messages": [], "model": "m-id", "temperature": None, "max_tokens": None}
    assert (response.content, response.usage, response.finish_reason, response.tool_calls) == (
        "plain text", TokenUsage(), FinishReason.STOP, None)


async def test_provider_without_chat():
    class Nothing:
        pass

    with pytest.raises(RequestTransformationError, match=r"^Provider does not support chat: <class '.*Nothing'>$"):
        await runtime(info()).execute(ModelRequest("r"), provider=Nothing())


async def test_default_llm_chat_refusal_passes_through(provider_class):
    class Plain(provider_class):
        chat = provider_class.__mro__[1].chat

    with pytest.raises(NotImplementedError, match="does not support tools"):
        await runtime(info()).execute(ModelRequest("r", tools=[{"name": "t"}]), provider=Plain())


@pytest.mark.parametrize("bad, match", [
    ({"request_id": "r"}, "execute\\(\\) expects a ModelRequest, got dict"),
    (ModelRequest("r", messages="hi"), "messages must be a list of ChatMessage or None, got str 'hi'"),
    (ModelRequest("r", messages=[("user", "hi")]), r"messages\[0\] must be a ChatMessage"),
])
async def test_bad_requests(scripted, bad, match):
    with pytest.raises(TypeError, match=match):
        await runtime(info()).execute(bad, provider=scripted)


async def test_cancellation_passes_through():
    gate = asyncio.Event()

    class Slow:
        async def chat(self, messages, **kw):
            await gate.wait()

    rt = runtime(info())
    task = asyncio.ensure_future(rt.execute(ModelRequest("r"), provider=Slow()))
    await asyncio.sleep(0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert rt.get_model_info("m").avg_latency_ms is None


# --- adaptation -----------------------------------------------------------------------------------

@pytest.mark.parametrize("usage, finish, expected_usage, expected_finish", [
    (ProviderUsage(10, 5, 0), "stop", TokenUsage(10, 5, 15), FinishReason.STOP),
    (ProviderUsage(10, 5, 20), "length", TokenUsage(10, 5, 20), FinishReason.LENGTH),
    (ProviderUsage(), "end_turn", TokenUsage(), FinishReason.UNKNOWN),
    (ProviderUsage(), "STOP", TokenUsage(), FinishReason.UNKNOWN),
    (ProviderUsage(), "", TokenUsage(), FinishReason.UNKNOWN),
    (ProviderUsage(), FinishReason.TOOL_CALLS, TokenUsage(), FinishReason.TOOL_CALLS),
])
def test_adapt_provider_response(usage, finish, expected_usage, expected_finish):
    r = ModelRuntime()._adapt_response(ProviderResponse("t", [], usage, finish), info(), None)
    assert (r.content, r.tool_calls, r.usage, r.finish_reason) == ("t", None, expected_usage, expected_finish)
    assert (r.request_id, r.response_id, r.capability, r.latency_ms, r.cost) == ("", "", "", 0.0, CostInfo())


def test_adapt_tool_calls_and_none_text():
    args = {"x": 1}
    raw = ProviderResponse(None, [ProviderToolCall("1", "a", args, {"vendor": 1}), ProviderToolCall("2", "b", {})],
                           ProviderUsage(1, 1, 2))
    r = ModelRuntime()._adapt_provider_response(raw, info())
    assert r.content is None and r.tool_calls == [ToolCall("1", "a", {"x": 1}), ToolCall("2", "b", {})]
    assert type(r.tool_calls[0]) is ToolCall and r.tool_calls[0].arguments is args


def test_provider_response_without_usage_counts_zero():
    r = ModelRuntime()._adapt_response(ProviderResponse("t", None, None), info(), None)
    assert r.usage == TokenUsage()


class Obj:
    def __init__(self, **kw):
        self.__dict__.update(kw)

    def __str__(self):
        return "OBJ"


@pytest.mark.parametrize("raw, content, usage, finish", [
    ("plain", "plain", TokenUsage(), FinishReason.STOP),
    (Obj(content="", text="from text"), "from text", TokenUsage(), FinishReason.STOP),
    (Obj(content="c", usage=Obj(prompt_tokens=0, input_tokens=7, output_tokens=2)), "c", TokenUsage(7, 2, 0),
     FinishReason.STOP),
    (Obj(usage=Obj(prompt_tokens=3, completion_tokens=4, total_tokens=9)), "OBJ", TokenUsage(3, 4, 9), FinishReason.STOP),
    (Obj(finish_reason="weird"), "OBJ", TokenUsage(), FinishReason.UNKNOWN),
    (Obj(finish_reason=None), "OBJ", TokenUsage(), FinishReason.STOP),
    ({"content": "x", "usage": 1}, "{'content': 'x', 'usage': 1}", TokenUsage(), FinishReason.STOP),
])
def test_generic_adaptation(raw, content, usage, finish):
    r = ModelRuntime()._adapt_response(raw, info(), None)
    assert (r.content, r.usage, r.finish_reason, r.tool_calls, r.model, r.provider) == (content, usage, finish, None,
                                                                                         "m", "p")


async def test_adapter_result_is_used_unchanged(scripted):
    class Adapter:
        provider_name = "p"

        def adapt(self, raw, model, provider):
            self.args = (raw, model, provider)
            return ModelResponse("other", content="adapted", usage=None)

    adapter = Adapter()
    model = info()
    rt = runtime(model, adapters={"p": adapter})
    response = await rt.execute(ModelRequest("mine"), provider=scripted)
    assert response.content == "adapted" and response.request_id == "mine"
    assert isinstance(adapter.args[0], ProviderResponse) and adapter.args[1] is model and adapter.args[2] is scripted
    assert rt._cost_tracker.unpriced_calls == 0 and model.avg_latency_ms is not None


# --- overrides, batch and queries -----------------------------------------------------------------

async def test_subclass_overrides_are_reached_through_the_object(scripted):
    class Mine(ModelRuntime):
        def _resolve_capability(self, request):
            return "vision"

        def get_model_info(self, model, provider=None):
            return info("x", supports_streaming=False)

    rt = Mine()
    rt._metadata_registry.register(info("seer", caps=(ModelCapability.VISION,)))
    response = await rt.execute(ModelRequest("r"), provider=scripted)
    assert response.capability == "vision" and response.model == "seer"
    assert rt.supports_streaming("anything", "chat") is False


async def test_a_subclass_wrapping_the_text_stream_wraps_every_stream(scripted):
    class Shouting(ModelRuntime):
        def _wrap_llm_provider_stream(self, str_stream, request, model):
            async def tagged():
                async for chunk in super(Shouting, self)._wrap_llm_provider_stream(str_stream, request, model):
                    chunk.delta = chunk.delta.upper()
                    yield chunk
            return tagged()

    rt = Shouting()
    rt._metadata_registry.register(info())
    assert [c.delta async for c in rt.stream(ModelRequest("r", input="hi"), provider=scripted)] == ["A", "B", ""]
    direct = await rt._call_provider_stream(scripted, ModelRequest("r", input="hi"), info())
    assert [c.delta async for c in direct] == ["A", "B", ""]


async def test_batch_orders_results_and_passes_the_provider():
    class Delayed:
        async def chat(self, messages, **kw):
            await asyncio.sleep(0.01 if messages[0].content == "slow" else 0)
            return ProviderResponse(messages[0].content, None, ProviderUsage())

    rt = runtime(info())
    assert await rt.batch([]) == []
    out = await rt.batch([ModelRequest("1", messages=user("slow")), ModelRequest("2", messages=user("fast"))],
                         provider=Delayed())
    assert [r.content for r in out] == ["slow", "fast"] and [r.request_id for r in out] == ["1", "2"]
    with pytest.raises(RequestTransformationError):
        await rt.batch([ModelRequest("1")])


@pytest.mark.parametrize("requests, kind", [("text", "str"), (b"text", "bytes"), ({"r": 1}, "dict"),
                                             (ModelRequest("r"), "ModelRequest"), (5, "int")])
async def test_batch_refuses_what_is_not_a_list_of_requests_before_running_any(requests, kind):
    calls = []

    class Counting:
        async def chat(self, messages, **kw):
            calls.append(messages)
            return ProviderResponse("x", None, ProviderUsage())

    rt = runtime(info())
    with pytest.raises(TypeError) as got:
        await rt.batch(requests, provider=Counting())
    assert str(got.value) == (f"requests must be a list of ModelRequest objects, not {kind}: "
                              "for one request use [request] or execute(request)")
    assert calls == []


def test_queries():
    a, b, old = info("m", "A", supports_streaming=False), info("m", "B"), info("old", deprecated=True)
    rt = runtime(a, b, old)
    assert rt.list_models() == [a, b] and rt.list_models("chat") == [a, b] and rt.list_models("vision") == []
    assert rt.get_model_info("m") is a and rt.get_model_info("m", "B") is b and rt.get_model_info("zz") is None
    assert rt.supports_streaming("m", "anything") is False and rt.supports_streaming("nope", CHAT) is False
    assert rt.supports_streaming("old", CHAT) is True
