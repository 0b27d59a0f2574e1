"""Telemetry settings."""
import pytest

from quarlo.config.base import ValidationError
from quarlo.observability.config import ExporterConfig, ObservabilityConfig

DEFAULTS = dict(enabled=True, tracing_enabled=True, sampling_rate=1.0, metrics_enabled=True, metrics_interval=10000,
                audit_enabled=True, audit_retention_days=90, middleware_enabled=False, exporters={},
                otel_endpoint=None, otel_name="quarlo")


def test_defaults_in_declaration_order():
    assert ObservabilityConfig().model_dump() == DEFAULTS
    assert list(ObservabilityConfig.model_fields) == list(DEFAULTS)
    assert ObservabilityConfig.model_validate({}) == ObservabilityConfig()


def test_values_have_no_range_checks_and_unknown_keys_are_refused():
    c = ObservabilityConfig(sampling_rate=2.5, metrics_interval=0, audit_retention_days=-5)
    assert (c.sampling_rate, c.metrics_interval, c.audit_retention_days) == (2.5, 0, -5)
    # A misspelt field would otherwise leave its default in force.
    with pytest.raises(ValidationError, match="samplng_rate: unknown field: ObservabilityConfig accepts only enabled"):
        ObservabilityConfig(sampling_rate=-1, samplng_rate=3)


def test_exporter_entries():
    c = ObservabilityConfig.model_validate({"exporters": {"otel": {"type": "otlp"}, "c": ExporterConfig(type="console")}})
    otel = c.exporters["otel"]
    assert (otel.type, otel.enabled, otel.endpoint, otel.options) == ("otlp", True, None, {})
    assert c.exporters["c"].type == "console"
    with pytest.raises(ValidationError, match="exporters.otel.type"):
        ObservabilityConfig(exporters={"otel": {"enabled": True}})
    with pytest.raises(ValueError):
        ExporterConfig()
    with pytest.raises(ValidationError, match="exporters.otel.extra: unknown field: ExporterConfig accepts only type"):
        ObservabilityConfig.model_validate({"exporters": {"otel": {"type": "otlp", "extra": 1}}})


@pytest.mark.parametrize(
    "field, value, ok",
    [("otel_endpoint", None, True), ("otel_name", None, False), ("enabled", None, False),
     ("metrics_interval", [1], False), ("exporters", "otel", False), ("exporters", {"otel": 5}, False)],
)
def test_type_rules(field, value, ok):
    if ok:
        assert getattr(ObservabilityConfig(**{field: value}), field) == value
    else:
        with pytest.raises(ValidationError):
            ObservabilityConfig(**{field: value})


def test_defaults_are_not_shared():
    a, b = ObservabilityConfig(), ObservabilityConfig()
    a.exporters["x"] = ExporterConfig(type="t")
    assert b.exporters == {}
    e1, e2 = ExporterConfig(type="a"), ExporterConfig(type="b")
    e1.options["k"] = 1
    assert e2.options == {}
