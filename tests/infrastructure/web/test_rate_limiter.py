"""The per-host rate limiter."""
import asyncio
import time

import pytest

from quarlo.infrastructure.web.rate_limiter import RateLimiter


async def test_sixth_call_waits_for_the_window():
    limiter = RateLimiter(5)
    start = time.monotonic()
    for _ in range(5):
        await limiter.acquire("a.test")
    assert time.monotonic() - start < 0.2
    await limiter.acquire("b.test")  # other hosts are not counted against a.test
    await limiter.acquire("")
    await limiter.acquire("a.test")
    assert time.monotonic() - start >= 0.99
    stamps = limiter._timestamps["a.test"]
    assert len(stamps) == 6 and stamps[-1] - stamps[0] >= 0.99
    assert set(limiter._timestamps) == {"a.test", "b.test", ""}


async def test_lock_is_held_through_the_sleep():
    limiter = RateLimiter(1)
    await limiter.acquire("a")
    start = time.monotonic()
    waiter = asyncio.ensure_future(limiter.acquire("a"))
    await asyncio.sleep(0.05)
    await limiter.acquire("b")  # queued behind the sleeping call
    assert time.monotonic() - start >= 0.9
    await waiter


async def test_cancelled_call_leaves_no_reading():
    limiter = RateLimiter(1)
    await limiter.acquire("a")
    task = asyncio.ensure_future(limiter.acquire("a"))
    await asyncio.sleep(0.05)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert len(limiter._timestamps["a"]) == 1
    assert not limiter._lock.locked()


def test_limit_below_one_is_refused():
    assert RateLimiter()._max_per_second == 5
    with pytest.raises(ValueError, match="max_per_second must be at least 1, got 0"):
        RateLimiter(0)
