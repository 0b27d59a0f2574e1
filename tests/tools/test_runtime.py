import asyncio
import logging
import re
import types
import uuid

import pytest

from quarlo.core.types import ToolCall
from quarlo.errors.tool import (ToolExecutionError, ToolNotFoundError, ToolPermissionDeniedError,
                                ToolProviderMismatchError, ToolTimeoutError, ToolValidationError)
from quarlo.tools import (ResultTransformer, RetryPolicy, SchemaValidator, ToolCategory, ToolDescriptor,
                          ToolExecutionPolicy, ToolProviderRegistry, ToolRuntime, ToolValidator, ValidationResult)

from .conftest import FakeProvider


def runtime_with(*providers, **kwargs):
    registry = ToolProviderRegistry()
    for p in providers:
        registry.register(p)
    kwargs.setdefault("policy", ToolExecutionPolicy(retry=RetryPolicy(max_retries=0)))
    return ToolRuntime(registry, **kwargs)


def ok(**kwargs):
    return {"ok": kwargs}


async def test_empty_runtime_refuses():
    rt = ToolRuntime()
    assert isinstance(rt.provider_registry, ToolProviderRegistry)
    with pytest.raises(ToolNotFoundError):
        await rt.execute(ToolCall("1", "calculator"), None)
    with pytest.raises(ToolProviderMismatchError) as e:
        await rt.execute(ToolCall("1", "calculator"), None, provider="x")
    assert str(e.value) == "Tool 'calculator' is not served by provider 'x' (registered providers: none)"


async def test_success_record():
    p = FakeProvider(tools={"calculator": ok})
    rt = runtime_with(p)
    r = await rt.execute(ToolCall("c1", "calculator", {"a": 1}), None)
    assert (r.call_id, r.tool_name, r.success, r.output, r.provider) == ("c1", "calculator", True, {"ok": {"a": 1}}, "fake")
    assert r.permission_checked is True and r.validation_performed is False
    assert str(uuid.UUID(r.execution_id)) == r.execution_id and uuid.UUID(r.execution_id).version == 4
    assert r.latency_ms >= 0 and r.error_code is None and r.output_type == "unknown"
    r2 = await rt.execute(ToolCall("c2", "calculator"), None)
    assert r2.execution_id != r.execution_id


async def test_priority_and_pinning():
    low = FakeProvider("low", 50, tools={"calculator": lambda: "low"})
    high = FakeProvider("high", 60, tools={"calculator": lambda: "high"})
    rt = runtime_with(high, low)
    assert (await rt.execute(ToolCall("1", "calculator"), None)).output == "low"
    assert (await rt.execute(ToolCall("1", "calculator"), None, provider="high")).output == "high"
    other = FakeProvider("other", 10)
    rt2 = runtime_with(other, high)
    with pytest.raises(ToolProviderMismatchError) as e:
        await rt2.execute(ToolCall("1", "calculator"), None, provider="other")
    assert "(registered providers: other, high)" in str(e.value)
    with pytest.raises(ToolProviderMismatchError):
        await rt2.execute(ToolCall("1", "calculator"), None, provider="")
    same_a = FakeProvider("a", 50, tools={"t": lambda: "a"})
    same_b = FakeProvider("b", 50, tools={"t": lambda: "b"})
    assert (await runtime_with(same_a, same_b).execute(ToolCall("1", "t"), None)).output == "a"


async def test_permission_step():
    d = ToolDescriptor("t", "1", ToolCategory.CUSTOM, "fake", "d", required_permissions=["tool:t:run"])
    p = FakeProvider(tools={"t": ok, "free": ok}, descriptors={"t": d})
    rt = runtime_with(p)
    assert (await rt.execute(ToolCall("1", "free"), None)).success
    for context in (None, object(), types.SimpleNamespace(user_permissions=None)):
        with pytest.raises(ToolPermissionDeniedError) as e:
            await rt.execute(ToolCall("1", "t"), context)
        assert e.value.details == {"tool": "t", "required": ["tool:t:run"], "actual": []}
    granted = types.SimpleNamespace(user_permissions=["tool:t:*"])
    assert (await rt.execute(ToolCall("1", "t"), granted)).success
    assert p.calls == ["free", "t"]


class Rejecting(ToolValidator):
    def __init__(self, error=None):
        self.error, self.calls = error, 0

    async def validate(self, call, descriptor, context):
        self.calls += 1
        return ValidationResult(False, error=self.error, coerced_values={"a": 99})


class Accepting(ToolValidator):
    def __init__(self):
        self.calls = 0

    async def validate(self, call, descriptor, context):
        self.calls += 1
        return ValidationResult(True, coerced_values={"a": 99})


async def test_validation_step():
    p = FakeProvider(tools={"t": ok})
    second = Accepting()
    rt = runtime_with(p, validators=[Rejecting(), second])
    with pytest.raises(ToolValidationError) as e:
        await rt.execute(ToolCall("1", "t"), None)
    assert str(e.value) == "Validation failed for tool 't': validation failed" and second.calls == 0
    rt = runtime_with(p, validators=[Accepting()])
    r = await rt.execute(ToolCall("1", "t", {"a": 1}), None)
    assert r.validation_performed is True and r.output == {"ok": {"a": 1}}


async def test_permission_before_validation():
    d = ToolDescriptor("t", "1", ToolCategory.CUSTOM, "fake", "d", required_permissions=["x"])
    v = Rejecting("bad")
    rt = runtime_with(FakeProvider(tools={"t": ok}, descriptors={"t": d}), validators=[v])
    with pytest.raises(ToolPermissionDeniedError):
        await rt.execute(ToolCall("1", "t"), None)
    assert v.calls == 0 and rt._breakers == {}


async def test_schema_validator_in_runtime():
    d = ToolDescriptor("t", "1", ToolCategory.CUSTOM, "fake", "d",
                       input_schema={"type": "object", "properties": {"n": {"type": "integer"}}, "required": ["n"]})
    rt = runtime_with(FakeProvider(tools={"t": ok}, descriptors={"t": d}), validators=[SchemaValidator()])
    with pytest.raises(ToolValidationError) as e:
        await rt.execute(ToolCall("1", "t", {"n": True}), None)
    assert e.value.details == {"tool": "t", "reason": "argument 'n' must be integer, got bool"}
    assert (await rt.execute(ToolCall("1", "t", {"n": 1}), None)).success


class Wrap(ResultTransformer):
    def __init__(self, tag):
        self.tag = tag

    def transform(self, result, descriptor, context):
        return None if self.tag is None else [self.tag, result]


async def test_transformers_chain():
    p = FakeProvider(tools={"t": lambda: "raw"})
    assert (await runtime_with(p, transformers=[Wrap("a"), Wrap("b")]).execute(ToolCall("1", "t"), None)).output == ["b", ["a", "raw"]]
    assert (await runtime_with(p, transformers=[Wrap(None), Wrap("b")]).execute(ToolCall("1", "t"), None)).output == ["b", None]

    class Boom(ResultTransformer):
        def transform(self, result, descriptor, context):
            raise KeyError("late")
    rt = runtime_with(p, transformers=[Boom()])
    with pytest.raises(KeyError):
        await rt.execute(ToolCall("1", "t"), None)
    assert rt._breakers["t"].failure_count == 0 and len(p.calls) == 3


async def test_failures_become_results():
    def fail():
        raise RuntimeError("kaput")
    rt = runtime_with(FakeProvider(tools={"t": fail}))
    r = await rt.execute(ToolCall("9", "t"), None)
    assert (r.success, r.error_code, r.provider) == (False, "ToolExecutionError", "fake")
    assert r.error_message == "Execution failed for tool 't': kaput"
    assert r.permission_checked is False and r.validation_performed is False and r.latency_ms >= 0


async def test_middleware():
    p = FakeProvider(tools={"t": ok, "u": ok})

    class Empty:
        middleware = []

        async def execute(self, request, handler):
            raise AssertionError("bypassed")

    assert (await runtime_with(p, middleware=Empty()).execute(ToolCall("1", "t"), None)).success

    class Swap:
        def __init__(self):
            self.middleware = ["one"]
            self.seen = []

        async def execute(self, request, handler):
            self.seen.append(request)
            result = await handler(ToolCall("swapped", "u"))
            result.metadata["via"] = "mw"
            return result

    mw = Swap()
    call = ToolCall("1", "t")
    r = await runtime_with(p, middleware=mw).execute(call, None)
    assert mw.seen == [call] and (r.call_id, r.tool_name, r.metadata) == ("swapped", "u", {"via": "mw"})


async def test_context_passes_to_provider():
    p = FakeProvider(tools={"t": ok})
    ctx = types.SimpleNamespace(user_permissions=["*"], extra=1)
    await runtime_with(p).execute(ToolCall("1", "t"), ctx)
    assert p.contexts == [ctx]


async def test_cancellation_passes_through():
    started = asyncio.Event()

    async def slow():
        started.set()
        await asyncio.sleep(10)

    p = FakeProvider(tools={"t": slow})
    rt = runtime_with(p)
    task = asyncio.ensure_future(rt.execute(ToolCall("1", "t"), None))
    await started.wait()
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert rt._breakers["t"].failure_count == 0


class _RaisingContext:
    """A context whose `user_permissions` read raises the given exception."""

    def __init__(self, error):
        self.error = error

    @property
    def user_permissions(self):
        raise self.error


@pytest.mark.parametrize("error", [KeyboardInterrupt(), asyncio.CancelledError(), SystemExit(3)],
                         ids=["KeyboardInterrupt", "CancelledError", "SystemExit"])
async def test_interrupts_pass_through_the_permission_read(error):
    d = ToolDescriptor("t", "1", ToolCategory.CUSTOM, "fake", "d", required_permissions=["tool:t:run"])
    p = FakeProvider(tools={"t": ok}, descriptors={"t": d})
    rt = runtime_with(p)
    with pytest.raises(type(error)):
        await rt.execute(ToolCall("1", "t"), _RaisingContext(error))
    assert p.calls == []


async def test_an_error_raised_by_the_permission_read_is_not_a_grant():
    d = ToolDescriptor("t", "1", ToolCategory.CUSTOM, "fake", "d", required_permissions=["tool:t:run"])
    p = FakeProvider(tools={"t": ok}, descriptors={"t": d})
    rt = runtime_with(p)
    with pytest.raises(RuntimeError, match="broken"):
        await rt.execute(ToolCall("1", "t"), _RaisingContext(RuntimeError("broken")))
    assert p.calls == []


async def test_interrupt_in_a_retryable_flag_read_passes_through():
    class Failure(Exception):
        @property
        def retryable(self):
            raise KeyboardInterrupt

    def failing():
        raise Failure("no")

    p = FakeProvider(tools={"t": failing})
    rt = runtime_with(p, policy=ToolExecutionPolicy(retry=RetryPolicy(max_retries=2, initial_delay_ms=0)))
    with pytest.raises(KeyboardInterrupt):
        await rt.execute(ToolCall("1", "t"), None)


def test_runtime_fields_are_read_only_properties_of_its_state():
    validators = [object()]
    rt = ToolRuntime(validators=validators)
    assert rt._validators is validators and rt._middleware is None and rt._breakers == {}
    assert rt.provider_registry is rt._provider_registry
    for name in ("provider_registry", "_policy", "_breakers", "_validators"):
        with pytest.raises(AttributeError):
            setattr(rt, name, None)
    assert not hasattr(rt, "__dict__")


class FailsTwice:
    def __init__(self):
        self.calls = 0

    async def __call__(self, **kwargs):
        self.calls += 1
        if self.calls < 3:
            raise ConnectionError("not yet")
        return "ok"


@pytest.mark.parametrize("max_retries", [2**63 - 1, 2**64], ids=["2**63-1", "2**64"])
async def test_the_largest_retry_count_retries(max_retries):
    tool = FailsTwice()
    rt = runtime_with(FakeProvider(tools={"t": tool}),
                      policy=ToolExecutionPolicy(retry=RetryPolicy(max_retries=max_retries, initial_delay_ms=0)))
    result = await rt.execute(ToolCall("1", "t"), None)
    assert (result.success, result.output, tool.calls) == (True, "ok", 3)
