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


from quarlo.plugins.errors import PluginError  # noqa: E402
from quarlo.plugins.lifecycle import (  # noqa: E402
    TERMINAL_STATES,
    VALID_TRANSITIONS,
    InvalidStateTransitionError,
    PluginState,
    PluginStateMachine,
)

S = PluginState
MAIN = [S.VALIDATED, S.DEPS_CHECKED, S.PERMISSION_CHECKED, S.INITIALIZING, S.REGISTERING, S.ACTIVATING, S.READY,
        S.DEACTIVATING, S.DEREGISTERING, S.STOPPED]


def machine_in(state):
    m = PluginStateMachine("p")
    path = {S.REJECTED: [S.REJECTED], S.BLOCKED: [S.VALIDATED, S.BLOCKED], S.ERROR: [S.ERROR],
            S.DENIED: [S.VALIDATED, S.DEPS_CHECKED, S.DENIED],
            S.FAILED: [S.VALIDATED, S.DEPS_CHECKED, S.PERMISSION_CHECKED, S.INITIALIZING, S.FAILED]}.get(state)
    if path is None:
        path = [] if state is S.DISCOVERED else MAIN[: MAIN.index(state) + 1]
    for step in path:
        m.transition(step)
    assert m.state is state
    return m


@pytest.mark.parametrize("source", list(S))
def test_every_row_of_the_table(source):
    for target in S:
        m = machine_in(source)
        if target is S.ERROR or target in VALID_TRANSITIONS[source]:
            m.transition(target)
            assert m.state is target
        else:
            with pytest.raises(InvalidStateTransitionError):
                m.transition(target)
            assert m.state is source
    assert (source in TERMINAL_STATES) == (not VALID_TRANSITIONS[source])


def test_a_refused_step_names_the_plugin_and_states():
    m = PluginStateMachine("alpha")
    assert (m.state, m.is_terminal(), m.is_ready()) == (S.DISCOVERED, False, False)
    with pytest.raises(InvalidStateTransitionError) as info:
        m.transition(S.READY)
    e = info.value
    assert isinstance(e, PluginError)
    assert (e.message, e.code) == ("Invalid transition for 'alpha': discovered -> ready", "INVALID_STATE_TRANSITION")
    assert e.details == {"plugin": "alpha", "from": "discovered", "to": "ready"}
    with pytest.raises(InvalidStateTransitionError, match="^Invalid transition for '': "):
        PluginStateMachine("").transition(S.STOPPED)


def test_the_main_path_ends_stopped():
    m = PluginStateMachine("p")
    for step in MAIN:
        m.transition(step)
        if step is S.READY:
            assert m.is_ready() and not m.is_terminal()
    assert m.is_terminal() and not m.is_ready()
    m.transition(S.ERROR)
    m.transition(S.ERROR)
    assert m.state is S.ERROR and m.is_terminal()
