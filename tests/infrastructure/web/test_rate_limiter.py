"""The per-host rate limiter."""
import asyncio

import pytest

from quarlo.infrastructure.web.rate_limiter import RateLimiter


async def test_sixth_call_waits_for_the_window(clock):
    limiter = RateLimiter(5)
    start = clock.monotonic()
    for _ in range(5):
        await limiter.acquire("a.test")
    await limiter.acquire("b.test")  # other hosts are not counted against a.test
    await limiter.acquire("")
    assert clock.sleeping() == []
    clock.advance(0.4)
    sixth = asyncio.ensure_future(limiter.acquire("a.test"))
    await clock.settle()
    assert not sixth.done() and clock.sleeping() == [pytest.approx(0.6)]
    clock.advance(0.6)
    await sixth
    assert clock.monotonic() - start >= 0.99
    stamps = limiter._timestamps["a.test"]
    assert len(stamps) == 6 and stamps[-1] - stamps[0] >= 0.99
    assert set(limiter._timestamps) == {"a.test", "b.test", ""}


async def test_lock_is_held_through_the_sleep(clock):
    limiter = RateLimiter(1)
    await limiter.acquire("a")
    start = clock.monotonic()
    waiter = asyncio.ensure_future(limiter.acquire("a"))
    await clock.settle()
    other = asyncio.ensure_future(limiter.acquire("b"))  # queued behind the sleeping call
    await clock.settle()
    assert not waiter.done() and not other.done()
    clock.advance(1.0)
    await waiter
    await other
    assert clock.monotonic() - start >= 0.99


async def test_cancelled_call_leaves_no_reading(clock):
    limiter = RateLimiter(1)
    await limiter.acquire("a")
    task = asyncio.ensure_future(limiter.acquire("a"))
    await clock.settle()
    assert len(clock.sleeping()) == 1
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert len(limiter._timestamps["a"]) == 1
    assert not limiter._lock.locked()


def test_limit_below_one_is_refused():
    assert RateLimiter()._max_per_second == 5
    with pytest.raises(ValueError, match="max_per_second must be at least 1, got 0"):
        RateLimiter(0)


@pytest.mark.parametrize("rate", [2**31, 2**63 - 1, 2**64], ids=["2**31", "2**63-1", "2**64"])
async def test_a_rate_past_what_a_window_holds_is_no_limit(clock, rate):
    # The window counts in C ints: a larger rate is the largest one, never refused as too large.
    limiter = RateLimiter(rate)
    assert limiter._max_per_second == 2**31 - 1
    for _ in range(50):
        await limiter.acquire("a.test")
    assert clock.sleeping() == [] and len(limiter._timestamps["a.test"]) == 50
