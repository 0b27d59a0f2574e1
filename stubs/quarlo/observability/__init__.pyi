"""Telemetry: metric records, spans, the collector and exporters, duration measurement and settings."""
from quarlo.observability.audit.events import AuditEvent as AuditEvent
from quarlo.observability.collector import ObservabilityCollector as ObservabilityCollector
from quarlo.observability.config import ObservabilityConfig as ObservabilityConfig
from quarlo.observability.exporters.console import ConsoleExporter as ConsoleExporter
from quarlo.observability.instrument import duration_point as duration_point, measure_duration as measure_duration
from quarlo.observability.metrics.base import MetricPoint as MetricPoint, MetricType as MetricType
from quarlo.observability.tracing.span import Span as Span, SpanKind as SpanKind, SpanStatus as SpanStatus

__all__ = ["AuditEvent", "ConsoleExporter", "MetricPoint", "MetricType", "ObservabilityCollector",
           "ObservabilityConfig", "Span", "SpanKind", "SpanStatus", "duration_point", "measure_duration"]
