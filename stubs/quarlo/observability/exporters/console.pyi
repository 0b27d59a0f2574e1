from typing import Any, Sequence

from .base import AuditExporter, MetricsExporter, TraceExporter

def _serialize(obj: Any) -> Any: ...

class ConsoleExporter(TraceExporter, MetricsExporter, AuditExporter):
    def export(self, spans: Sequence[Any]) -> None: ...
    def shutdown(self) -> None: ...

__all__ = ["ConsoleExporter"]
