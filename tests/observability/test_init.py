"""The telemetry package surface."""
import quarlo.observability as obs
import quarlo.observability.config
import quarlo.observability.metrics.base


def test_public_names_in_order():
    assert obs.__all__ == ["AuditEvent", "ConsoleExporter", "MetricPoint", "MetricType", "ObservabilityCollector",
                           "ObservabilityConfig", "Span", "SpanKind", "SpanStatus", "duration_point",
                           "measure_duration"]
    assert all(hasattr(obs, n) for n in obs.__all__)


def test_names_are_the_defining_modules_objects():
    assert obs.ObservabilityConfig is quarlo.observability.config.ObservabilityConfig
    assert obs.MetricPoint is quarlo.observability.metrics.base.MetricPoint
