import pytest

import quarlo.plugins.isolation as iso
from quarlo.foundation.resilience.circuit_breaker import CircuitBreaker as BaseBreaker
from quarlo.foundation.resilience.circuit_breaker import CircuitState


def test_the_module_surface():
    assert iso.__all__ == ["CircuitState", "CircuitBreaker", "ResourceLimits", "ResourceCheckResult", "ResourceMonitor"]
    assert iso.CircuitState is CircuitState and issubclass(iso.CircuitBreaker, BaseBreaker)


def test_plugin_breaker_settings_and_one_success_closes():
    b = iso.CircuitBreaker("alpha")
    assert (b._plugin_name, b._failure_threshold, b._recovery_timeout_ms, b._success_threshold) == (
        "alpha", 5, 60000.0, 1
    )
    quick = iso.CircuitBreaker("beta", failure_threshold=2, recovery_timeout=0.0)
    quick.record_failure()
    assert quick.allow_request()
    quick.record_failure()
    assert quick._state is CircuitState.OPEN
    assert quick.state is CircuitState.HALF_OPEN  # zero recovery time: half-open at the next reading
    quick.record_failure()
    assert quick._state is CircuitState.OPEN
    assert quick.allow_request()
    quick.record_success()
    assert quick.state is CircuitState.CLOSED and quick.failure_count == 0


def test_monitor_counts_and_checks():
    limits = iso.ResourceLimits(max_connections=1, max_event_handlers=0, max_services=2)
    m = iso.ResourceMonitor(limits)
    assert m._limits is limits and iso.ResourceMonitor()._limits == iso.ResourceLimits()
    m.release_connection("p")
    assert "p" not in m._connections
    for _ in range(2):
        m.track_connection("p")
    m.track_event_handler("p")
    m.track_service("p")
    m.track_service("p")
    r = m.check_limits("p")
    assert r == iso.ResourceCheckResult(False, ["connections: 2 > 1", "event_handlers exceeded"])
    m.release_connection("p")
    m.release_connection("p")
    m.release_connection("p")
    assert m.get_connection_count("p") == 0 and m._connections == {"p": 0}
    limits.max_event_handlers = 5
    assert m.check_limits("p") == iso.ResourceCheckResult(True, [])
    m.clear("p")
    m.clear("never")
    assert (m.get_connection_count("p"), m.get_event_handler_count("p"), m.get_service_count("p")) == (0, 0, 0)


@pytest.mark.parametrize("field", ["max_connections", "max_event_handlers", "max_services"])
@pytest.mark.parametrize("value", [True, "5", 2.5])
def test_a_duck_typed_limit_of_no_count_is_refused_by_name(field, value):
    class Limits:
        max_connections = max_event_handlers = max_services = 10
    limits = Limits()
    setattr(limits, field, value)
    with pytest.raises(TypeError, match=rf"^ResourceLimits {field} must be "):
        iso.ResourceMonitor(limits).check_limits("p")
