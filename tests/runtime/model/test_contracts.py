import pytest

import quarlo.runtime.model.contracts as contracts
from quarlo.core.registry import Registry  # noqa: F401  (the core package loads)
from quarlo.core.types import ToolCall as CoreToolCall
from quarlo.errors import QuarloError
from quarlo.runtime.model.contracts import (ChatMessage, ContentPart, CostInfo, FinishReason, MessageRole,
                                            ModelCapability, ModelInfo, ModelPricing, ModelRequest, ModelResponse,
                                            ModelRuntimeError, ModelSelectionError, ModelStreamChunk,
                                            ModelUnavailableError, NoModelAvailableError, PricingModel,
                                            RequestTransformationError, ResponseAdaptationError, StreamingError,
                                            StreamOptions, TokenDetails, TokenUsage, ToolCall, ToolCallDelta,
                                            ToolDefinition)
from quarlo.runtime.model.contracts import errors as errors_module
from quarlo.runtime.model.contracts.messages import AudioInput, ImageFile, ImageUrl

EXPORTS = ["CostInfo", "ChatMessage", "ContentPart", "FinishReason", "MessageRole", "ModelCapability", "ModelInfo",
           "ModelPricing", "ModelRequest", "ModelResponse", "ModelRuntimeError", "ModelSelectionError",
           "ModelStreamChunk", "ModelUnavailableError", "NoModelAvailableError", "PricingModel",
           "RequestTransformationError", "ResponseAdaptationError", "StreamOptions", "StreamingError",
           "TokenDetails", "TokenUsage", "ToolCall", "ToolCallDelta", "ToolDefinition"]


def test_package_surface():
    assert contracts.__all__ == EXPORTS
    ns = {}
    exec("from quarlo.runtime.model.contracts import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(EXPORTS)
    assert ToolCall is CoreToolCall
    assert errors_module.ModelRuntimeError is ModelRuntimeError
    with pytest.raises(ModelRuntimeError):
        raise errors_module.StreamingError("x")


@pytest.mark.parametrize("enum, count, first, last", [
    (ModelCapability, 13, "chat", "tokenizer"),
    (FinishReason, 8, "stop", "unknown"),
    (MessageRole, 4, "system", "tool"),
    (PricingModel, 5, "per_token", "fixed"),
])
def test_enums(enum, count, first, last):
    members = list(enum)
    assert len(members) == count == len({m.value for m in members})
    assert members[0] == first and members[-1] == last
    assert all(m == m.value and str(m) == m.value and m.value == m.name.lower() for m in members)
    assert enum(first) is members[0]


@pytest.mark.parametrize("enum, bad", [(ModelCapability, "CHAT"), (FinishReason, "canceled"), (MessageRole, "Tool"),
                                       (PricingModel, "PER_SECOND"), (ModelCapability, None)])
def test_enum_lookup_refuses_other_values(enum, bad):
    with pytest.raises(ValueError) as info:
        enum(bad)
    assert repr(bad) in str(info.value) and "expected one of" in str(info.value)


def test_enum_members_are_their_values():
    assert {"tool_calls": 1}[FinishReason.TOOL_CALLS] == 1
    assert FinishReason("cancelled") is FinishReason.CANCELLED
    assert f"{ModelCapability.TOOL_USE}" == "tool_use"


def test_errors():
    e = ModelRuntimeError("m")
    assert (e.message, e.code, e.details, str(e)) == ("m", "MODEL_RUNTIME_ERROR", {}, "m")
    e = ModelRuntimeError("m", "C", a=1, b=2)
    assert list(e.details.items()) == [("a", 1), ("b", 2)] and e.code == "C"
    assert ModelSelectionError("x").details == {"model": "", "capability": ""}
    e = NoModelAvailableError(ModelCapability.CHAT)
    assert str(e) == "No model available for capability 'chat'"
    assert e.details == {"capability": "chat", "candidates_count": 0} and e.code == "NO_MODEL_AVAILABLE"
    e = ModelUnavailableError("m", "p")
    assert str(e) == "Model 'm' unavailable from provider 'p': " and e.details["reason"] == ""
    e = RequestTransformationError("r", details={"k": 1})
    assert e.details == {"provider": "", "details": {"k": 1}}
    assert ResponseAdaptationError("r").code == "RESPONSE_ADAPTATION_ERROR"
    assert StreamingError("s", request_id="q").details == {"request_id": "q"}
    for cls in (ModelSelectionError, RequestTransformationError, StreamingError):
        with pytest.raises(TypeError, match="code"):
            cls("m", code="X")
    with pytest.raises(TypeError, match="message"):
        NoModelAvailableError("chat", message="x")
    for cls in (ModelSelectionError, NoModelAvailableError, ModelUnavailableError, RequestTransformationError,
                ResponseAdaptationError, StreamingError):
        assert issubclass(cls, ModelRuntimeError) and issubclass(cls, QuarloError)


def test_messages_and_tool_definitions():
    t = ToolDefinition("lookup")
    assert (t.description, t.parameters, t.required, t.strict) == ("", {}, [], None)
    a, b = ChatMessage(MessageRole.USER), ChatMessage(MessageRole.USER)
    a.tool_calls.append(ToolCall("1", "x"))
    assert b.tool_calls == [] and ToolDefinition("a").parameters is not ToolDefinition("a").parameters
    assert ChatMessage(MessageRole.USER, "hi") == ChatMessage("user", "hi")
    assert ChatMessage(MessageRole.USER, "hi") != ChatMessage(MessageRole.USER, "hi", name="n")
    m = ChatMessage(MessageRole.ASSISTANT, None, tool_calls=[ToolCall("1", "x", {"a": 1})])
    assert m.content is None and m.tool_def is None
    assert ContentPart("text").text is None
    with pytest.raises(TypeError):
        ImageFile("data")
    assert ImageUrl("u").detail is None and AudioInput("d", "audio/wav").media_type == "audio/wav"
    assert ToolCallDelta() == ToolCallDelta(None, None, None, None)
    with pytest.raises(TypeError):
        hash(ChatMessage("user"))


def test_a_chat_message_without_tool_calls_holds_no_list_until_it_is_read():
    import gc
    import pickle
    import weakref

    m = ChatMessage("user", "hi")
    assert not gc.is_tracked(m) and repr(m).endswith("tool_calls=[], tool_call_id=None, tool_def=None)")
    assert pickle.loads(pickle.dumps(m)) == m
    calls = m.tool_calls
    assert calls == [] and m.tool_calls is calls and gc.is_tracked(m)
    calls.append(m)  # a cycle through the list the read made
    gone = weakref.ref(m)
    del m, calls
    gc.collect()
    assert gone() is None
    given = [ToolCall("1", "x")]
    assert ChatMessage("assistant", None, tool_calls=given).tool_calls is given


def test_request():
    r = ModelRequest("r1")
    assert (r.capability, r.stream, r.priority, r.model, r.metadata, r.stream_options) == ("", False, 100, None, None, None)
    assert ModelRequest("r", "vision", "m").model == "m"
    assert ModelRequest("r", temperature=5.0, max_tokens=-1, stop=[]).temperature == 5.0
    assert ModelRequest("r", stream=True).stream_options is None
    assert ModelRequest("r", metadata={"a": 1}) != ModelRequest("r", metadata={"a": 2})
    with pytest.raises(TypeError):
        ModelRequest()
    with pytest.raises(TypeError):
        ModelRequest("r", bogus=1)


def test_response_usage_and_text():
    r = ModelResponse("r1")
    assert (r.response_id, r.model, r.provider, r.capability, r.content, r.tool_calls) == ("", "", "", "", None, None)
    assert r.finish_reason is FinishReason.UNKNOWN and r.usage == TokenUsage() and r.cost == CostInfo()
    assert (r.latency_ms, r.is_streaming, r.content_filtered, r.text) == (0.0, False, False, "")
    other = ModelResponse("r2")
    r.usage.prompt_tokens = 7
    assert other.usage.prompt_tokens == 0 and r.cost is not other.cost
    for content, text in [("hi", "hi"), ("", ""), (None, ""), (" ", " ")]:
        r.content = content
        assert r.text == text
    with pytest.raises(AttributeError):
        r.text = "x"
    assert ModelResponse("r", tool_calls=[ToolCall("1", "a"), ToolCall("2", "b")]).text == ""
    assert TokenUsage(prompt_tokens=10, completion_tokens=5).total_tokens == 0
    assert TokenUsage(prompt_tokens_details=TokenDetails()) != TokenUsage()


def test_streaming_records():
    o = StreamOptions()
    assert (o.include_usage, o.include_metadata, o.chunk_interval_ms, o.max_buffer_size) == (True, False, None, 1000)
    c = ModelStreamChunk("r", 0, "")
    assert (c.role, c.usage, c.cost, c.finish_reason, c.is_final, c.model) == (None, None, None, None, False, None)
    with pytest.raises(TypeError):
        ModelStreamChunk("r", 0)
    assert ModelStreamChunk("r", 0, "x") != ModelStreamChunk("r", 1, "x")
    assert ModelStreamChunk("r", 0, "tail", finish_reason=FinishReason.STOP, is_final=True).delta == "tail"


def test_model_info_and_pricing():
    i = ModelInfo("m")
    assert (i.display_name, i.capabilities, i.supports_streaming, i.supports_vision, i.context_window,
            i.max_output_tokens, i.max_input_images, i.pricing, i.deprecated) == ("", [], True, False, 4096, 4096, 0, None, False)
    j = ModelInfo("m")
    i.capabilities.append(ModelCapability.CHAT)
    assert j.capabilities == [] and ModelInfo("x") == ModelInfo("x")
    j.avg_latency_ms = 3.0
    assert j != ModelInfo("m")
    with pytest.raises(TypeError):
        ModelInfo()
    p = ModelPricing("m")
    assert (p.pricing_model, p.prompt_rate, p.completion_rate, p.currency, p.metadata) == (PricingModel.PER_TOKEN, 0.0, 0.0, "USD", {})
    assert ModelPricing("m").metadata is not p.metadata
    c = CostInfo(prompt_cost=0.5, completion_cost=0.25)
    assert (c.currency, c.total_cost) == ("USD", 0.0)
