import asyncio
import logging
import math

import pytest

from quarlo.core.types import ToolCall
from quarlo.errors.tool import ToolTimeoutError
from quarlo.tools.policy import _FoundationCircuitBreaker as FoundationBreaker
from quarlo.tools import CircuitBreaker, RetryPolicy, ToolExecutionPolicy, ToolProviderRegistry, ToolRuntime

from .conftest import FakeProvider


def test_retry_delays():
    r = RetryPolicy()
    assert (r.max_retries, r.initial_delay_ms, r.max_delay_ms, r.multiplier) == (3, 100, 5000, 2.0)
    assert [r.calculate_delay(a) for a in range(8)] == [100, 200, 400, 800, 1600, 3200, 5000, 5000]
    assert r.calculate_delay(-1) == 50
    assert RetryPolicy(multiplier=1.0).calculate_delay(5) == 100
    assert RetryPolicy(initial_delay_ms=100, max_delay_ms=10).calculate_delay(0) == 10


@pytest.mark.parametrize("fields, attempt, delay", [
    ({}, 1024, 5000),  # 2.0 ** 1024 is past a double: the wait is the cap
    ({}, 2 ** 64, 5000),
    ({}, -(2 ** 64), 0.0),
    ({"multiplier": 0.5}, -2000, 5000),
    ({"max_delay_ms": math.inf}, 2 ** 64, math.inf),
    ({"max_delay_ms": 2 ** 60 + 1}, 1024, 2 ** 60 + 1),
    ({"initial_delay_ms": 0}, 2 ** 64, 0.0),
    ({"initial_delay_ms": -3.0}, 1024, -math.inf),
])
def test_a_power_past_a_double_waits_the_cap(fields, attempt, delay):
    assert RetryPolicy(**fields).calculate_delay(attempt) == delay


def test_breaker_and_policy_records():
    cb = CircuitBreaker()
    assert isinstance(cb, FoundationBreaker)
    assert (cb._failure_threshold, cb._recovery_timeout_ms, cb._success_threshold) == (5, 30000, 1)
    cb2 = CircuitBreaker(3, 1000)
    assert (cb2._failure_threshold, cb2._recovery_timeout_ms, cb2._success_threshold) == (3, 1000, 1)
    a, b = ToolExecutionPolicy(), ToolExecutionPolicy()
    assert a.retry is not b.retry and a.circuit_breaker is not b.circuit_breaker
    a.retry.max_retries = 9
    assert b.retry.max_retries == 3
    assert (a.timeout_ms, a.budget_limit, a.max_concurrent) == (30000, None, None)
    weird = ToolExecutionPolicy(timeout_ms=0, budget_limit=-1)
    assert weird.timeout_ms == 0 and weird.budget_limit == -1


def runtime(provider, **policy):
    reg = ToolProviderRegistry()
    reg.register(provider)
    retry = RetryPolicy(max_retries=policy.pop("max_retries", 3), initial_delay_ms=1, max_delay_ms=5)
    return ToolRuntime(reg, policy=ToolExecutionPolicy(retry=retry, **policy))


@pytest.mark.parametrize("timeout_ms, shown", [(True, "bool (True)"), ("5", "str ('5')")])
async def test_a_time_out_of_no_number_fails_the_call_naming_it(timeout_ms, shown):
    async def quick():
        return "done"

    r = await runtime(FakeProvider(tools={"t": quick}), timeout_ms=timeout_ms).execute(ToolCall("1", "t"), None)
    assert (r.success, r.error_code) == (False, "TypeError")
    assert r.error_message == f"ToolExecutionPolicy timeout_ms must be a number, not {shown}"


async def test_retries_then_execution_error():
    attempts = []

    def flaky():
        attempts.append(1)
        if len(attempts) < 3:
            raise RuntimeError("again")
        return "done"

    rt = runtime(FakeProvider(tools={"t": flaky}))
    r = await rt.execute(ToolCall("1", "t"), None)
    assert r.success and r.output == "done" and len(attempts) == 3

    def always():
        attempts.append(1)
        raise RuntimeError("")

    attempts.clear()
    r = await runtime(FakeProvider(tools={"t": always}), max_retries=2).execute(ToolCall("1", "t"), None)
    assert len(attempts) == 3 and r.error_message == "Execution failed for tool 't': unknown error"


async def test_non_retryable_errors_stop():
    count = []

    class NoRetry(Exception):
        retryable = False

    def fail():
        count.append(1)
        raise NoRetry("stop")

    r = await runtime(FakeProvider(tools={"t": fail})).execute(ToolCall("1", "t"), None)
    assert len(count) == 1 and r.error_code == "ToolExecutionError" and r.error_message.endswith(": stop")

    own_timeout = ToolTimeoutError("t", 5)

    def raises_own():
        count.append(1)
        raise own_timeout

    count.clear()
    r = await runtime(FakeProvider(tools={"t": raises_own})).execute(ToolCall("1", "t"), None)
    assert len(count) == 1 and r.error_code == "ToolTimeoutError" and r.error_message == "Tool 't' timed out after 5ms"


async def test_tool_reported_timeout_is_retried():
    count = []

    def reports():
        count.append(1)
        raise TimeoutError("inner")

    r = await runtime(FakeProvider(tools={"t": reports}), max_retries=2).execute(ToolCall("1", "t"), None)
    assert len(count) == 3
    assert r.error_message == "Execution failed for tool 't': tool 't' reported a timeout"


async def test_runtime_deadline_is_not_retried(caplog):
    count = []

    async def sleepy():
        count.append(1)
        await asyncio.sleep(5)

    rt = runtime(FakeProvider(tools={"t": sleepy}), timeout_ms=50)
    with caplog.at_level(logging.WARNING, logger="quarlo.tools.runtime"):
        r = await rt.execute(ToolCall("1", "t"), None)
    assert len(count) == 1 and r.error_code == "ToolTimeoutError"
    assert r.error_message == "Tool 't' timed out after 50ms"
    assert "tool 't' was cancelled at 50ms and will NOT be retried" in caplog.text

    async def converts():
        try:
            await asyncio.sleep(5)
        except asyncio.CancelledError:
            raise RuntimeError("cleanup failed")

    rt = runtime(FakeProvider(tools={"t": converts}), timeout_ms=50)
    caplog.clear()
    with caplog.at_level(logging.WARNING, logger="quarlo.tools.runtime"):
        r = await rt.execute(ToolCall("1", "t"), None)
    assert r.error_code == "ToolTimeoutError"
    assert "it reported RuntimeError: cleanup failed" in caplog.text


async def test_circuit_breaker_opens_and_recovers(clock):
    state = {"fail": True, "calls": 0}

    def tool():
        state["calls"] += 1
        if state["fail"]:
            raise RuntimeError("down")
        return "up"

    rt = runtime(FakeProvider(tools={"t": tool}), max_retries=0,
                 circuit_breaker=CircuitBreaker(failure_threshold=2, recovery_timeout_ms=100))
    for _ in range(2):
        assert (await rt.execute(ToolCall("1", "t"), None)).error_code == "ToolExecutionError"
    r = await rt.execute(ToolCall("1", "t"), None)
    assert r.error_code == "ToolCircuitBreakerOpenError" and state["calls"] == 2
    assert r.error_message == "Circuit breaker open for tool 't' after 2 failures"
    clock.advance(0.15)
    r = await rt.execute(ToolCall("1", "t"), None)
    assert r.error_code == "ToolExecutionError" and state["calls"] == 3
    assert (await rt.execute(ToolCall("1", "t"), None)).error_message.endswith("after 3 failures")
    clock.advance(0.15)
    state["fail"] = False
    assert (await rt.execute(ToolCall("1", "t"), None)).success
    assert (await rt.execute(ToolCall("1", "t"), None)).success


async def test_breakers_per_tool_name_and_template_copy():
    rt = runtime(FakeProvider(tools={"a": lambda: 1, "b": lambda: 2}), max_retries=0)
    await rt.execute(ToolCall("1", "a"), None)
    rt._policy.circuit_breaker = CircuitBreaker(1, 10)
    await rt.execute(ToolCall("1", "b"), None)
    assert rt._breakers["a"] is not rt._breakers["b"]
    assert rt._breakers["a"]._failure_threshold == 5 and rt._breakers["b"]._failure_threshold == 1
    assert rt._breaker_for("a") is rt._breakers["a"]


async def test_backoff_waits_between_attempts(clock):
    clock.auto_advance()  # each back-off sleep moves the clock by its length and ends at once
    stamps = []

    def fail():
        stamps.append(clock.monotonic())
        raise RuntimeError("x")

    reg = ToolProviderRegistry()
    reg.register(FakeProvider(tools={"t": fail}))
    rt = ToolRuntime(reg, policy=ToolExecutionPolicy(retry=RetryPolicy(max_retries=2, initial_delay_ms=30)))
    result = await rt.execute(ToolCall("1", "t"), None)
    assert not result.success and len(stamps) == 3
    gaps = [b - a for a, b in zip(stamps, stamps[1:])]
    assert gaps == pytest.approx([0.03, 0.06])
