"""`ConsoleExporter`: writes telemetry records to standard output as indented JSON."""
from typing import Any, Sequence

from .base import AuditExporter, MetricsExporter, TraceExporter

def _serialize(obj: Any) -> Any: ...

class ConsoleExporter(TraceExporter, MetricsExporter, AuditExporter):
    """Writes spans, metric points and audit events to standard output, one JSON document indented by two spaces per record, keys in field order. Implements the trace, metrics and audit exporter interfaces."""
    def export(self, spans: Sequence[Any]) -> None:
        """Writes each record of the list (spans, metric points or audit events) as one JSON document followed by a line feed. A record that cannot be encoded is logged and skipped; the others are still written."""
    def shutdown(self) -> None:
        """Does nothing; the exporter holds nothing."""

__all__ = ["ConsoleExporter"]
