from typing import Any, ClassVar, Mapping, Optional

from quarlo.config.base import FieldInfo

class ExporterConfig:
    model_fields: ClassVar[dict[str, FieldInfo]]
    type: str
    enabled: bool
    endpoint: Optional[str]
    options: dict[str, Any]
    def __init__(self, *, type: str, enabled: bool = True, endpoint: Optional[str] = None,
                 options: Mapping[str, Any] = ..., **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> ExporterConfig: ...
    def model_dump(self) -> dict[str, Any]: ...

class ObservabilityConfig:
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
                 otel_name: str = "quarlo", **ignored: Any) -> None: ...
    @staticmethod
    def model_validate(obj: Any) -> ObservabilityConfig: ...
    def model_dump(self) -> dict[str, Any]: ...
