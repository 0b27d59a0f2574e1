import asyncio
import logging

import pytest

from quarlo.plugins.lifecycle import _HEALTH_PRIORITY, ErrorBoundary, HealthStatus, PluginHealthTracker

H = HealthStatus


def test_a_failure_is_counted_kept_logged_and_swallowed(caplog):
    b = ErrorBoundary("alpha")
    assert (b.failure_count, b.last_error, b._failure_threshold) == (0, None, 5)
    errors = [ValueError("boom"), KeyError("k"), RuntimeError("third")]
    for i, err in enumerate(errors, 1):

        def fail(e=err):
            raise e

        with caplog.at_level(logging.WARNING, logger="quarlo.plugins.lifecycle"):
            assert b.call(fail) is None
        assert b.failure_count == i and b.last_error is err
    assert [r.getMessage() for r in caplog.records][0] == "Plugin 'alpha' error: boom"
    assert b.call(lambda *a, **k: (a, k), 1, x=2) == ((1,), {"x": 2})
    assert b.failure_count == 0 and b.last_error is errors[-1]


@pytest.mark.parametrize("exc", [asyncio.CancelledError, KeyboardInterrupt, SystemExit])
def test_cancellation_and_exit_signals_pass_through(exc):
    b = ErrorBoundary("alpha")
    b.call(lambda: 1 / 0)

    def signal():
        raise exc()

    with pytest.raises(exc):
        b.call(signal)
    assert b.failure_count == 1 and isinstance(b.last_error, ZeroDivisionError)


async def test_an_awaitable_result_is_returned_unawaited():
    async def later():
        raise ValueError("late")

    b = ErrorBoundary("alpha")
    coro = b.call(later)
    assert asyncio.iscoroutine(coro) and b.failure_count == 0
    with pytest.raises(ValueError):
        await coro


@pytest.mark.parametrize(
    "statuses, expected",
    [
        ([], H.UNKNOWN),
        ([H.HEALTHY, H.HEALTHY], H.HEALTHY),
        ([H.HEALTHY, H.UNKNOWN], H.UNKNOWN),
        ([H.HEALTHY, H.UNKNOWN, H.DEGRADED], H.DEGRADED),
        ([H.DEGRADED, H.UNHEALTHY], H.UNHEALTHY),
        ([H.ERROR], H.DEGRADED),
        ([H.UNHEALTHY, H.ERROR], H.DEGRADED),
        ([H.HEALTHY, H.ERROR], H.DEGRADED),
    ],
)
def test_aggregate(statuses, expected):
    t = PluginHealthTracker()
    for i, s in enumerate(statuses):
        t.set_status(f"p{i}", s)
    assert t.aggregate() is expected


def test_tracker_records_replaces_and_forgets():
    t = PluginHealthTracker()
    assert t.get_status("alpha") is H.UNKNOWN and t._statuses == {}
    t.set_status("alpha", H.DEGRADED)
    t.set_status("alpha", H.HEALTHY)
    assert t.get_status("alpha") is H.HEALTHY
    t.remove("alpha")
    t.remove("never")
    assert t.get_status("alpha") is H.UNKNOWN
    assert _HEALTH_PRIORITY == {H.HEALTHY: 0, H.UNKNOWN: 1, H.DEGRADED: 2, H.UNHEALTHY: 3, H.ERROR: 4}
