"""The circuit breaker and its registry."""
import pytest

from quarlo.foundation.resilience import CircuitBreaker, CircuitBreakerConfig, CircuitBreakerRegistry, CircuitState


def test_states():
    assert [s.value for s in CircuitState] == ["closed", "open", "half_open"]


def test_defaults_and_threshold():
    b = CircuitBreaker()
    assert (b._failure_threshold, b._recovery_timeout_ms, b._success_threshold) == (5, 30000.0, 2)
    assert b.state == CircuitState.CLOSED and b.failure_count == 0 and b.allow_request()
    for _ in range(4):
        b.record_failure()
    assert b.state == CircuitState.CLOSED
    b.record_failure()
    assert b.state == CircuitState.OPEN and not b.allow_request() and b.failure_count == 5


def test_success_between_failures_resets_the_count():
    b = CircuitBreaker()
    for _ in range(4):
        b.record_failure()
    b.record_success()
    for _ in range(4):
        b.record_failure()
    assert b.state == CircuitState.CLOSED


def test_recovery_then_half_open_failure_reopens(clock):
    b = CircuitBreaker(failure_threshold=2, recovery_timeout_ms=60)
    b.record_failure()
    b.record_failure()
    assert not b.allow_request()
    clock.advance(0.059)
    assert b.state == CircuitState.OPEN
    clock.advance(0.021)
    assert b.failure_count == 2 and b._state == CircuitState.OPEN  # reading the count changes nothing
    assert b.state == CircuitState.HALF_OPEN and b.allow_request()
    b.record_failure()
    assert b.state == CircuitState.OPEN
    clock.advance(0.08)
    assert b.allow_request()


def test_half_open_after_a_success_tolerates_failures():
    b = CircuitBreaker(failure_threshold=3, recovery_timeout_ms=0)
    for _ in range(3):
        b.record_failure()
    assert b.state == CircuitState.HALF_OPEN
    b.record_success()
    b.record_failure()
    assert b.failure_count == 1 and b._success_count == 0 and b.state == CircuitState.HALF_OPEN
    b.record_success()
    b.record_success()
    assert b.state == CircuitState.CLOSED and b._success_count == 0 and b.failure_count == 0


def test_successes_close_an_open_breaker_early_and_failures_renew_the_wait(clock):
    b = CircuitBreaker(failure_threshold=1, recovery_timeout_ms=100)
    b.record_failure()
    b.record_success()
    b.record_success()
    assert b.state == CircuitState.CLOSED
    b.record_failure()
    clock.advance(0.07)
    b.record_failure()
    clock.advance(0.07)
    assert b.state == CircuitState.OPEN
    clock.advance(0.031)
    assert b.state == CircuitState.HALF_OPEN


@pytest.mark.parametrize("threshold", [1, 0, -2])
def test_low_thresholds_open_on_first_failure(threshold):
    b = CircuitBreaker(failure_threshold=threshold)
    b.record_failure()
    assert b.state == CircuitState.OPEN


def test_success_threshold_one_and_python_subclass():
    class ToolBreaker(CircuitBreaker):
        def __init__(self, failure_threshold=5, recovery_timeout_ms=30000):
            super().__init__(failure_threshold, recovery_timeout_ms, 1)
            self.tool = "calc"

    b = ToolBreaker(1, 0)
    b.record_failure()
    assert b.state == CircuitState.HALF_OPEN
    b.record_success()
    assert b.state == CircuitState.CLOSED and b.tool == "calc"
    copy = CircuitBreaker(b._failure_threshold, b._recovery_timeout_ms)
    assert copy._failure_threshold == 1


def test_registry():
    reg = CircuitBreakerRegistry()
    assert not reg.has("x") and not reg.has("x")
    a = reg.get("retrieval.bm25")
    assert reg.get("retrieval.bm25") is a and a._failure_threshold == 5
    assert reg.get("retrieval.bm25", CircuitBreakerConfig(failure_threshold=1)) is a
    b = reg.get("other", CircuitBreakerConfig(failure_threshold=1, recovery_timeout_ms=5.0, success_threshold=1))
    assert (b._failure_threshold, b._recovery_timeout_ms, b._success_threshold) == (1, 5.0, 1)
    snapshot = reg.get_all()
    assert snapshot == {"retrieval.bm25": a, "other": b}
    del snapshot["other"]
    assert reg.has("other")
    reg.reset("missing")
    a.record_failure()
    reg.reset("retrieval.bm25")
    fresh = reg.get("retrieval.bm25")
    assert fresh is not a and fresh.failure_count == 0 and a.failure_count == 1
    reg.reset()
    assert reg.get_all() == {}


def test_config_is_frozen():
    c = CircuitBreakerConfig()
    assert (c.failure_threshold, c.recovery_timeout_ms, c.success_threshold) == (5, 30000.0, 2)
    with pytest.raises(Exception):
        c.failure_threshold = 1
