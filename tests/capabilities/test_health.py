"""Health records and the health monitor."""
import datetime

import pytest

from quarlo.capabilities import HealthMonitor, HealthState, HealthStatus


def test_state_enum():
    assert [m.value for m in HealthState] == ["healthy", "degraded", "unhealthy", "unknown"]
    assert HealthState.DEGRADED == "degraded" and str(HealthState.HEALTHY) == "healthy"


def test_failure_and_success_bookkeeping():
    s = HealthStatus()
    assert (s.status, s.health_score, s.consecutive_failures, s.last_check, s.message, s.error) == (
        HealthState.UNKNOWN, 1.0, 0, None, None, None)
    err = ValueError("x")
    seen = []
    for _ in range(4):
        s.record_failure("bad", err)
        seen.append((s.status, s.health_score))
    assert seen == [(HealthState.DEGRADED, 0.8), (HealthState.DEGRADED, 0.6), (HealthState.UNHEALTHY, 0.0),
                    (HealthState.UNHEALTHY, 0.0)]
    assert s.consecutive_failures == 4 and s.message == "bad" and s.error is err
    assert s.last_check.tzinfo is datetime.timezone.utc
    s.record_failure()
    assert s.message is None and s.error is None
    first = s.last_check
    s.record_success()
    assert (s.status, s.health_score, s.consecutive_failures, s.message, s.error) == (
        HealthState.HEALTHY, 1.0, 0, None, None)
    assert s.last_check >= first


def test_score_follows_count_not_previous_score():
    s = HealthStatus(health_score=0.3)
    s.record_failure()
    assert (s.status, s.health_score) == (HealthState.DEGRADED, 0.8)
    neg = HealthStatus(consecutive_failures=-2, health_score=0.5)
    neg.record_failure()
    assert (neg.status, neg.health_score, neg.consecutive_failures) == (HealthState.UNKNOWN, 0.5, -1)


async def test_monitor_check_outcomes():
    mon = HealthMonitor()
    assert mon.check_interval_ms == 60000 and mon.should_check()

    async def yes():
        return True

    async def no():
        return 0

    async def boom():
        raise ConnectionError("down")

    ok = await mon.check(yes)
    assert not mon.should_check()
    ref = HealthStatus()
    ref.record_success()
    assert (ok.status, ok.health_score, ok.consecutive_failures, ok.message, ok.error) == (
        ref.status, ref.health_score, 0, None, None)
    bad = await mon.check(no)
    assert (bad.status, bad.health_score, bad.message, bad.consecutive_failures, bad.error) == (
        HealthState.UNHEALTHY, 0.0, "Health check returned False", 0, None)
    failed = await mon.check(boom)
    assert failed.status == HealthState.UNHEALTHY and failed.message == "down"
    assert isinstance(failed.error, ConnectionError) and failed.last_check is not None


async def test_monitor_interval_zero_and_cancellation():
    import asyncio
    mon = HealthMonitor(check_interval_ms=0)

    async def cancelled():
        raise asyncio.CancelledError

    with pytest.raises(asyncio.CancelledError):
        await mon.check(cancelled)
    assert mon._last_check_time is not None and mon.should_check()
