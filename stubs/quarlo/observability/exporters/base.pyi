import abc

from ..audit.events import AuditEvent
from ..metrics.base import MetricPoint
from ..tracing.span import Span

class TraceExporter(abc.ABC):
    @abc.abstractmethod
    def export(self, spans: list[Span]) -> None: ...
    @abc.abstractmethod
    def shutdown(self) -> None: ...

class MetricsExporter(abc.ABC):
    @abc.abstractmethod
    def export(self, metrics: list[MetricPoint]) -> None: ...
    @abc.abstractmethod
    def shutdown(self) -> None: ...

class AuditExporter(abc.ABC):
    @abc.abstractmethod
    def export(self, events: list[AuditEvent]) -> None: ...
    @abc.abstractmethod
    def shutdown(self) -> None: ...

__all__ = ["TraceExporter", "MetricsExporter", "AuditExporter"]
