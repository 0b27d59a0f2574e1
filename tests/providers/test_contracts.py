import pytest

from quarlo.providers.contracts import ProviderResponse, ProviderToolCall, ProviderUsage


def test_usage_defaults_and_stored_total():
    assert (ProviderUsage().input_tokens, ProviderUsage().output_tokens, ProviderUsage().total_tokens) == (0, 0, 0)
    u = ProviderUsage(5, 7, 0)
    assert (u.input_tokens, u.output_tokens, u.total_tokens) == (5, 7, 0)
    assert ProviderUsage(input_tokens=1) == ProviderUsage(1, 0, 0)


def test_response_defaults_and_required_fields():
    r = ProviderResponse("hi", None, ProviderUsage())
    assert (r.finish_reason, r.raw) == ("stop", None)
    assert repr(r) == ("ProviderResponse(text='hi', tool_calls=None, usage=ProviderUsage(input_tokens=0, "
                       "output_tokens=0, total_tokens=0), finish_reason='stop', raw=None)")
    with pytest.raises(TypeError):
        ProviderResponse(text=None, tool_calls=None)
    with pytest.raises(TypeError):
        ProviderResponse("a", None, ProviderUsage(), bogus=1)


def test_equality_by_fields_in_order():
    a, b = ProviderToolCall("1", "x", {"q": 1}), ProviderToolCall("2", "y", {})
    assert ProviderToolCall("1", "x", {}) != ProviderToolCall("1", "x", {}, extras={})
    assert ProviderToolCall("1", "x", {}, None) == ProviderToolCall(id="1", name="x", arguments={})
    u = ProviderUsage(1, 2, 3)
    assert ProviderResponse("t", [a, b], u) == ProviderResponse("t", [a, b], ProviderUsage(1, 2, 3))
    assert ProviderResponse("t", [a, b], u) != ProviderResponse("t", [b, a], u)


def test_records_are_mutable_and_store_values_unchanged():
    args = {"a": [1]}
    c = ProviderToolCall("1", "x", args)
    assert c.arguments is args
    c.extras = {"sig": "s"}
    assert c.extras == {"sig": "s"}
    r = ProviderResponse(1, "not a list", None, finish_reason="whatever")
    assert (r.text, r.tool_calls, r.usage, r.finish_reason) == (1, "not a list", None, "whatever")
