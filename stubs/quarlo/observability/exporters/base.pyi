"""The exporter interfaces: `TraceExporter`, `MetricsExporter` and `AuditExporter`."""
import abc

from ..audit.events import AuditEvent
from ..metrics.base import MetricPoint
from ..tracing.span import Span

class TraceExporter(abc.ABC):
    """Receives batches of finished spans from the collector and shuts down with it."""
    @abc.abstractmethod
    def export(self, spans: list[Span]) -> None:
        """Exports a batch of spans; reports failure only by raising."""
    @abc.abstractmethod
    def shutdown(self) -> None:
        """Flushes and releases what the exporter holds."""

class MetricsExporter(abc.ABC):
    """Receives batches of metric points from the collector and shuts down with it."""
    @abc.abstractmethod
    def export(self, metrics: list[MetricPoint]) -> None:
        """Exports a batch of metric points; reports failure only by raising."""
    @abc.abstractmethod
    def shutdown(self) -> None:
        """Flushes and releases what the exporter holds."""

class AuditExporter(abc.ABC):
    """Receives batches of audit events from the collector and shuts down with it."""
    @abc.abstractmethod
    def export(self, events: list[AuditEvent]) -> None:
        """Exports a batch of audit events; reports failure only by raising."""
    @abc.abstractmethod
    def shutdown(self) -> None:
        """Flushes and releases what the exporter holds."""

__all__ = ["TraceExporter", "MetricsExporter", "AuditExporter"]
