"""`ObservabilityCollector`: hands spans, metric points and audit events to the exporters added to it."""
from typing import Any, Sequence

class ObservabilityCollector:
    """Fans telemetry out to its trace, metrics and audit exporters, in the order they were added, on the caller's thread. An exporter's ordinary failure is logged as a warning on quarlo.observability.collector and never reaches the caller."""
    config: Any
    def __init__(self, config: Any) -> None: ...
    def add_trace_exporter(self, exporter: Any) -> None:
        """Appends a trace exporter; export_spans hands spans to each in the order added."""
    def add_metrics_exporter(self, exporter: Any) -> None:
        """Appends a metrics exporter; export_metrics hands points to each in the order added."""
    def add_audit_exporter(self, exporter: Any) -> None:
        """Appends an audit exporter; export_audit_events hands events to each in the order added."""
    def export_metrics(self, metrics: Sequence[Any]) -> None:
        """Hands the list of metric points to every metrics exporter's `export`."""
    def export_spans(self, spans: Sequence[Any]) -> None:
        """Hands the list of spans to every trace exporter's `export`."""
    def export_audit_events(self, events: Sequence[Any]) -> None:
        """Hands the list of audit events to every audit exporter's `export`."""
    def shutdown(self) -> None:
        """Shuts every exporter down, list by list."""
