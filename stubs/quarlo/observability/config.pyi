"""Telemetry settings: `ObservabilityConfig` and its named exporter entries `ExporterConfig`."""
from typing import Any, ClassVar, Mapping, Optional, Self

from quarlo.config.base import FieldInfo

class ExporterConfig:
    """One named exporter entry: `type` (required), `enabled`, `endpoint` and `options`. The "otel" entry's options hold "headers" (HTTP headers) and nothing else (a start with OTLP export on refuses another key); every other entry is the application's own, read by nothing of the package."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    type: str
    enabled: bool
    endpoint: Optional[str]
    options: dict[str, Any]
    def __init__(self, *, type: str, enabled: bool = True, endpoint: Optional[str] = None,
                 options: Mapping[str, Any] = ...) -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""

class ObservabilityConfig:
    """The telemetry settings: switches, the metric export period in milliseconds (a positive int when OTLP export is on), audit retention, named exporter entries and the OTLP endpoint and service name. OTLP export runs only with an entry under exporters["otel"]; spans are recorded only with middleware_enabled (off by default). sampling_rate is kept as given (any number but NaN, outside 0..1 too): nothing acts on it."""
    model_fields: ClassVar[dict[str, FieldInfo]]
    enabled: bool
    tracing_enabled: bool
    sampling_rate: float
    metrics_enabled: bool
    metrics_interval: int
    audit_enabled: bool
    audit_retention_days: int
    middleware_enabled: bool
    exporters: dict[str, ExporterConfig]
    otel_endpoint: Optional[str]
    otel_name: str
    def __init__(self, *, enabled: bool = True, tracing_enabled: bool = True, sampling_rate: float = 1.0,
                 metrics_enabled: bool = True, metrics_interval: int = 10000, audit_enabled: bool = True,
                 audit_retention_days: int = 90, middleware_enabled: bool = False,
                 exporters: Mapping[str, ExporterConfig | Mapping[str, Any]] = ..., otel_endpoint: Optional[str] = None,
                 otel_name: str = "quarlo") -> None: ...
    @classmethod
    def model_validate(cls, obj: Any) -> Self:
        """Builds a record of this class from a mapping of its fields (or returns a record of this class as is)."""
    def model_dump(self) -> dict[str, Any]:
        """The record's fields as a plain nested dict, in declaration order."""
