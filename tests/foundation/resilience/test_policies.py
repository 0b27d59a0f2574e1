"""Retry, time-out and fallback."""
import asyncio
import inspect
import random
import time

import pytest

import quarlo.foundation.resilience as resilience
from quarlo.foundation.resilience import CircuitBreaker, FallbackExecutor, FallbackStep, RetryPolicy, TimeoutPolicy


def test_surface():
    assert resilience.__all__ == ["CircuitBreaker", "CircuitBreakerConfig", "CircuitBreakerRegistry", "CircuitState",
                                  "FallbackExecutor", "FallbackStep", "RetryPolicy", "TimeoutPolicy"]


class Flaky:
    """An operation factory failing `failures` times, then returning `value`."""

    def __init__(self, failures, error=ValueError, value="ok", now=time.monotonic):
        self.failures, self.error, self.value, self.now = failures, error, value, now
        self.calls = []

    async def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs, self.now()))
        if len(self.calls) <= self.failures:
            raise self.error(f"attempt {len(self.calls)}")
        return self.value


def test_retry_policy_record():
    p = RetryPolicy()
    assert (p.max_retries, p.backoff_strategy, p.base_delay_ms, p.max_delay_ms, p.retryable_exceptions) == (
        3, "exponential", 100.0, 4000.0, [])
    assert p.retryable_exceptions is not RetryPolicy().retryable_exceptions
    assert RetryPolicy() == RetryPolicy() and RetryPolicy(max_retries=1) != RetryPolicy()
    assert inspect.iscoroutinefunction(RetryPolicy.execute)


@pytest.mark.parametrize(
    "strategy, attempt, delay",
    [
        ("linear", 0, 100.0), ("linear", 3, 400.0), ("linear", 6, 700.0),
        ("exponential", 0, 100.0), ("exponential", 2, 400.0), ("exponential", 5, 3200.0), ("exponential", 6, 4000.0),
        ("Linear", 4, 100.0), ("fixed", 9, 100.0),
    ],
)
def test_get_delay(strategy, attempt, delay):
    assert RetryPolicy(backoff_strategy=strategy).get_delay(attempt) == delay


@pytest.mark.parametrize("attempt", [1023, 1024, 1075, 10**6, 2**63 - 1])
@pytest.mark.parametrize("strategy", ["exponential", "jitter", "linear", "constant"])
def test_a_zero_base_is_zero_and_an_overflowing_delay_the_cap(strategy, attempt):
    assert RetryPolicy(backoff_strategy=strategy, base_delay_ms=0.0).get_delay(attempt) == 0.0
    if strategy != "constant":
        assert RetryPolicy(backoff_strategy=strategy).get_delay(attempt) == 4000.0


async def test_an_operation_that_always_fails_ends_with_its_own_error(clock):
    # Past attempt 1,024 a power of two is infinite: the zero delay stays 0, never NaN.
    op = Flaky(10**6, error=ConnectionError)
    with pytest.raises(ConnectionError, match="^attempt 1101$"):
        await RetryPolicy(max_retries=1100, base_delay_ms=0.0).execute(op)
    assert len(op.calls) == 1101


def test_jitter_ranges_and_cap():
    p = RetryPolicy(backoff_strategy="jitter")
    random.seed(1)
    draws = [p.get_delay(0) for _ in range(200)]
    assert all(50.0 <= d < 150.0 for d in draws) and len(set(draws)) > 100
    assert all(3200.0 <= p.get_delay(6) <= 4000.0 for _ in range(50))


@pytest.mark.parametrize("strategy", ["linear", "exponential", "other"])
def test_base_above_cap_gives_cap(strategy):
    p = RetryPolicy(backoff_strategy=strategy, base_delay_ms=5000.0)
    assert all(p.get_delay(a) == 4000.0 for a in range(5))


def test_jitter_with_base_above_cap_follows_the_formula():
    # The random factor can take a jittered delay under the cap: the cap is an upper bound only.
    p = RetryPolicy(backoff_strategy="jitter", base_delay_ms=5000.0)
    delays = [p.get_delay(0) for _ in range(300)]
    assert all(2500.0 <= d <= 4000.0 for d in delays) and min(delays) < 4000.0


async def test_success_at_once_and_arguments():
    op = Flaky(0)
    assert await RetryPolicy().execute(op, 1, k=2) == "ok"
    assert [(a, k) for a, k, _ in op.calls] == [((1,), {"k": 2})]


async def test_default_policy_makes_four_attempts_with_growing_pauses(clock):
    clock.auto_advance(True)
    op = Flaky(10, now=clock.monotonic)
    with pytest.raises(ValueError, match="attempt 4"):
        await RetryPolicy().execute(op)
    times = [t for _, _, t in op.calls]
    gaps = [b - a for a, b in zip(times, times[1:])]
    assert len(op.calls) == 4
    for gap, want in zip(gaps, [0.1, 0.2, 0.4]):
        assert want * 0.9 <= gap <= want * 1.1


async def test_zero_retries_and_recovery():
    op = Flaky(1)
    with pytest.raises(ValueError):
        await RetryPolicy(max_retries=0).execute(op)
    assert len(op.calls) == 1
    op2 = Flaky(2)
    assert await RetryPolicy(base_delay_ms=1).execute(op2) == "ok" and len(op2.calls) == 3


async def test_retryable_kinds(clock):
    clock.auto_advance()
    class Base(Exception):
        pass

    class Derived(Base):
        pass

    derived = Flaky(2, Derived)
    assert await RetryPolicy(base_delay_ms=1, retryable_exceptions=[Base]).execute(derived) == "ok"
    other = Flaky(2, KeyError)
    start = clock.monotonic()
    with pytest.raises(KeyError):
        await RetryPolicy(base_delay_ms=500, retryable_exceptions=[Base]).execute(other)
    assert len(other.calls) == 1 and clock.monotonic() == start  # no back-off wait


async def test_a_failing_factory_call_counts_as_an_attempt():
    calls = []

    def factory():
        calls.append(1)
        if len(calls) < 2:
            raise RuntimeError("sync failure")
        return asyncio.sleep(0, result="done")

    assert await RetryPolicy(base_delay_ms=1).execute(factory) == "done"
    assert len(calls) == 2


async def test_negative_retries_make_no_call_and_explain():
    op = Flaky(0)
    with pytest.raises(TypeError, match="max_retries must be 0 or more.*-1"):
        await RetryPolicy(max_retries=-1).execute(op)
    assert op.calls == []


async def test_cancellation_during_pause_stops_the_run():
    op = Flaky(10)
    task = asyncio.create_task(RetryPolicy(base_delay_ms=5000).execute(op))
    await asyncio.sleep(0.05)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    await asyncio.sleep(0.05)
    assert len(op.calls) == 1


async def test_cancelled_error_from_operation_is_not_retried():
    op = Flaky(5, asyncio.CancelledError)
    with pytest.raises(asyncio.CancelledError):
        await RetryPolicy(base_delay_ms=1).execute(op)
    assert len(op.calls) == 1


async def test_keyboard_interrupt_is_not_retried():
    op = Flaky(5, KeyboardInterrupt)
    with pytest.raises(KeyboardInterrupt):
        await RetryPolicy(base_delay_ms=1).execute(op)
    assert len(op.calls) == 1


def test_timeout_policy_record():
    t = TimeoutPolicy()
    assert (t.operation_timeout_ms, t.stage_timeout_ms, t.total_timeout_ms) == (30000.0, 10000.0, 60000.0)
    assert list(inspect.signature(TimeoutPolicy.execute_with_timeout).parameters) == [
        "self", "func", "timeout_ms", "args", "kwargs"]


async def slow(seconds, result=None):
    await asyncio.sleep(seconds)
    return result


async def test_timeout_limits():
    t = TimeoutPolicy(operation_timeout_ms=50.0)
    with pytest.raises(TimeoutError):
        await t.execute_with_timeout(slow, None, 1)
    with pytest.raises(TimeoutError):
        await t.execute_with_timeout(slow, 0, 1)
    assert await t.execute_with_timeout(slow, 500.0, 0.01, "r") == "r"
    assert await t.execute_with_timeout(slow, 500.0, 0.0) is None
    assert await t.execute_with_timeout(slow, None, 0.0, result=3) == 3
    with pytest.raises(TimeoutError):
        await TimeoutPolicy().execute_with_timeout(slow, -1.0, 0)
    t2 = TimeoutPolicy(operation_timeout_ms=50.0, stage_timeout_ms=1.0, total_timeout_ms=1.0)
    assert await t2.execute_with_timeout(slow, None, 0.01, "same") == "same"


async def test_timeout_cancels_the_operation_and_passes_errors():
    state = []

    async def op():
        try:
            await asyncio.sleep(1)
        except asyncio.CancelledError:
            state.append("cancelled")
            raise

    with pytest.raises(TimeoutError):
        await TimeoutPolicy().execute_with_timeout(op, 20.0)
    assert state == ["cancelled"]

    def broken():
        raise LookupError("before any limit")

    with pytest.raises(LookupError):
        await TimeoutPolicy().execute_with_timeout(broken)

    async def failing():
        raise ArithmeticError("inside")

    with pytest.raises(ArithmeticError):
        await TimeoutPolicy().execute_with_timeout(failing)


def step(name, fn, breaker=None, timeout_ms=5000.0):
    return FallbackStep(name, fn, breaker, timeout_ms)


async def test_fallback_basics():
    assert await FallbackExecutor([]).execute() is None
    ex = FallbackExecutor([])
    assert ex._retry_policy == RetryPolicy()
    s = FallbackStep("a", Flaky(0))
    assert s.circuit_breaker is None and s.timeout_ms == 5000.0


async def test_fallback_skips_refusing_breakers_and_records():
    refusing = CircuitBreaker(failure_threshold=1)
    refusing.record_failure()
    b_breaker, c_breaker = CircuitBreaker(), CircuitBreaker()
    a, b, c = Flaky(0, value="A"), Flaky(100), Flaky(0, value="C")
    ex = FallbackExecutor([step("a", a, refusing), step("b", b, b_breaker), step("c", c, c_breaker)],
                          RetryPolicy(max_retries=0))
    assert await ex.execute("q", k=1) == "C"
    assert a.calls == [] and b_breaker.failure_count == 1 and c_breaker._success_count == 1
    assert c.calls[0][:2] == (("q",), {"k": 1})


async def test_fallback_all_refused_returns_none_without_running():
    b = CircuitBreaker(failure_threshold=1)
    b.record_failure()
    op = Flaky(0)
    assert await FallbackExecutor([step("a", op, b), step("b", op, b)]).execute() is None
    assert op.calls == [] and b.failure_count == 1


async def test_fallback_none_results_count_as_success_and_move_on():
    b1, b2 = CircuitBreaker(success_threshold=5), CircuitBreaker(success_threshold=5)
    ex = FallbackExecutor([step("a", Flaky(0, value=None), b1), step("b", Flaky(0, value=None), b2)])
    assert await ex.execute() is None
    assert b1._success_count == 1 and b2._success_count == 1


async def test_fallback_default_retry_policy_and_one_record_per_run():
    b = CircuitBreaker()
    op = Flaky(100)
    ex = FallbackExecutor([step("a", op, b, timeout_ms=10.0), step("b", Flaky(0, value="late"))])
    assert await ex.execute() == "late"
    assert len(op.calls) == 4 and b.failure_count == 1


async def test_fallback_retry_path_ignores_step_timeout():
    ex = FallbackExecutor([step("slow", lambda: slow(0.05, "done"), timeout_ms=1.0)])
    assert await ex.execute() == "done"


async def test_fallback_without_retries_applies_step_timeout():
    b = CircuitBreaker()
    ex = FallbackExecutor([step("slow", lambda: slow(1, "x"), b, timeout_ms=20.0), step("next", Flaky(0, value="n"))],
                          RetryPolicy(max_retries=0))
    assert await ex.execute() == "n" and b.failure_count == 1


async def test_fallback_non_retryable_error_is_one_failure():
    b = CircuitBreaker()
    op = Flaky(100, KeyError)
    ex = FallbackExecutor([step("a", op, b), step("b", Flaky(0, value=2))],
                          RetryPolicy(base_delay_ms=1, retryable_exceptions=[ValueError]))
    assert await ex.execute() == 2 and len(op.calls) == 1 and b.failure_count == 1


async def test_fallback_step_without_breaker_is_never_skipped():
    op = Flaky(0, value=None)
    ex = FallbackExecutor([step("a", op)])
    await ex.execute()
    await ex.execute()
    assert len(op.calls) == 2


async def test_fallback_cancellation_records_nothing():
    b = CircuitBreaker(success_threshold=5)
    later = Flaky(0)
    ex = FallbackExecutor([step("a", lambda: slow(5), b), step("b", later)], RetryPolicy(max_retries=0))
    task = asyncio.create_task(ex.execute())
    await asyncio.sleep(0.02)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert b.failure_count == 0 and b._success_count == 0 and later.calls == []


async def test_plain_callables_are_called_and_not_awaited():
    calls = []

    def plain(x):
        calls.append(x)
        if len(calls) == 1:
            raise ValueError("first")
        return x * 2

    assert await RetryPolicy(base_delay_ms=1).execute(plain, 4) == 8
    assert await TimeoutPolicy().execute_with_timeout(lambda: "now", 10.0) == "now"
    ex = FallbackExecutor([step("plain", lambda: None), step("value", lambda: 7)], RetryPolicy(max_retries=0))
    assert await ex.execute() == 7
