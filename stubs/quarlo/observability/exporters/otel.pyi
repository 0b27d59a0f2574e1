"""OTLP/HTTP export of spans and metric points (protobuf encoding), built into quarlo: `OTelTraceExporter`, `OTelMetricsExporter` and `create_otel_exporters`."""
import datetime
from typing import Any, Mapping, Optional

from ..config import ObservabilityConfig
from ..metrics.base import MetricPoint
from ..tracing.span import Span
from .base import MetricsExporter, TraceExporter

OTEL_AVAILABLE: bool
_INSTALL_HINT: str

def _require_otel() -> None: ...
def _derive_trace_id(value: str) -> int: ...
def _derive_span_id(value: str) -> int: ...
def _ns(moment: datetime.datetime) -> int: ...

class OTelTraceExporter(TraceExporter):
    """Exports finished spans over OTLP/HTTP (protobuf). `export` queues each span and returns; a background thread sends batches of up to 512 spans every 5 seconds or as soon as a batch fills up, and `shutdown` sends what is left. Span ids are derived from the system's ids by SHA-256, so a child and its parent stay linked across batches."""
    @property
    def service_name(self) -> str:
        """The service name given at construction, under which the spans are reported."""
    @property
    def endpoint(self) -> str:
        """The URL spans are posted to, its password and credential parameters masked."""
    def __init__(self, service_name: str, endpoint: Optional[str] = None,
                 headers: Optional[Mapping[str, str]] = None, span_exporter: None = None) -> None: ...
    def export(self, spans: list[Span]) -> None:
        """Queues the spans for sending; never waits on the network. A span that cannot be converted is logged and skipped. While the queue (2048 spans) is full, spans are dropped: a warning is logged in the call that meets the full queue, and one with the count once the queue takes spans again (or at shutdown). A long list lets other threads run every few spans, as a Python loop would: the spans are queued as iterating `spans` reads them."""
    def shutdown(self) -> None:
        """Sends every queued span (within one time-out of the endpoint), then stops the sending thread; spans exported later are dropped. On an event loop's thread it only starts that flush and returns at once; the outcome is logged once the flush is over."""

class OTelMetricsExporter(MetricsExporter):
    """Exports metric points over OTLP/HTTP (protobuf): counter points add to a cumulative sum, histogram points are recorded into a cumulative histogram, and gauge points set the last value of their label set; a background thread sends everything every `export_interval_ms` (a positive int; one past 63 bits is the longest period, which ends only at shutdown), and `shutdown` sends once more."""
    @property
    def service_name(self) -> str:
        """The service name given at construction, under which the metric points are reported."""
    def __init__(self, service_name: str, endpoint: Optional[str] = None,
                 headers: Optional[Mapping[str, str]] = None, metric_reader: None = None,
                 export_interval_ms: int = 10000) -> None: ...
    def export(self, metrics: list[MetricPoint]) -> None:
        """Folds the points into the exporter's instruments; never waits on the network. Summary points are skipped. A long list lets other threads run every few points, as a Python loop would: the points are folded as iterating `metrics` reads them."""
    def shutdown(self) -> None:
        """Sends one last collection (within one time-out of the endpoint), then stops the thread. On an event loop's thread it only starts that and returns at once."""

def _encode_traces(service_name: str, spans: list[Span]) -> bytes: ...
def _resolve_endpoints(config: ObservabilityConfig) -> tuple[Optional[str], Optional[str]]: ...
def create_otel_exporters(config: ObservabilityConfig) -> tuple[OTelTraceExporter, OTelMetricsExporter]:
    """Builds the (OTelTraceExporter, OTelMetricsExporter) pair from an ObservabilityConfig: service name `otel_name`, endpoints from `_resolve_endpoints`, headers from the "otel" entry's options, metric interval `metrics_interval` (a positive int of milliseconds, ValueError naming it otherwise)."""

__all__ = ["OTEL_AVAILABLE", "OTelTraceExporter", "OTelMetricsExporter", "create_otel_exporters"]
