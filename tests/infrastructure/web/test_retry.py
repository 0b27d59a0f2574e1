"""Retry with back-off."""
import asyncio
import time

import pytest

from quarlo.infrastructure.web.retry import with_retry


class Flaky:
    def __init__(self, failures, error=ConnectionError, now=time.monotonic):
        self.failures = failures
        self.now = now
        self.error = error
        self.calls = []

    def __call__(self):
        self.calls.append(self.now())
        n = len(self.calls)

        async def op():
            if n <= self.failures:
                raise self.error(f"failure {n}")
            return ("ok", n)

        return op()


async def test_success_after_failures_with_doubling_pauses(clock):
    clock.auto_advance(True)
    flaky = Flaky(3, now=clock.monotonic)
    assert await with_retry(flaky, backoff_factor=0.02) == ("ok", 4)
    gaps = [b - a for a, b in zip(flaky.calls, flaky.calls[1:])]
    assert gaps == [pytest.approx(0.02), pytest.approx(0.04), pytest.approx(0.08)]


async def test_every_attempt_fails_raises_the_last_error():
    flaky = Flaky(10)
    with pytest.raises(ConnectionError, match="failure 4"):
        await with_retry(flaky, backoff_factor=0)
    assert len(flaky.calls) == 4


@pytest.mark.parametrize("max_retries, calls", [(0, 1), (2, 3)])
async def test_max_retries(max_retries, calls):
    flaky = Flaky(10)
    with pytest.raises(ConnectionError):
        await with_retry(flaky, max_retries=max_retries, backoff_factor=0)
    assert len(flaky.calls) == calls


async def test_negative_max_retries_is_a_type_error():
    flaky = Flaky(0)
    with pytest.raises(TypeError):
        await with_retry(flaky, max_retries=-1)
    assert flaky.calls == []


async def test_non_retryable_kinds_raise_at_once():
    flaky = Flaky(10, error=KeyError)
    with pytest.raises(KeyError):
        await with_retry(flaky, retryable_exceptions=(ConnectionError,))
    assert len(flaky.calls) == 1

    errors = iter([ConnectionError("first"), ValueError("second")])

    def factory():
        async def op():
            raise next(errors)
        return op()

    with pytest.raises(ValueError, match="second"):
        await with_retry(factory, backoff_factor=0, retryable_exceptions=(ConnectionError,))


async def test_factory_errors_count_as_attempts():
    calls = []

    def factory():
        calls.append(1)
        if len(calls) < 2:
            raise OSError("cannot make")
        return asyncio.sleep(0, result="made")

    assert await with_retry(factory, backoff_factor=0) == "made"


async def test_cancellation_is_never_retried():
    calls = []

    def factory():
        calls.append(1)
        return asyncio.sleep(10)

    task = asyncio.ensure_future(with_retry(factory, retryable_exceptions=(BaseException,)))
    await asyncio.sleep(0.01)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert calls == [1]
