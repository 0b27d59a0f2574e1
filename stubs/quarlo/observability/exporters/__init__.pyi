"""Telemetry exporters: the interfaces (`base`), the console exporter (`console`) and OTLP export (`otel`).

- OTelTraceExporter sends finished spans to <endpoint>/v1/traces and OTelMetricsExporter metric points
  to <endpoint>/v1/metrics, as OTLP protobuf over HTTP. The service container adds them only when the
  observability section has an entry under exporters.otel (endpoint from the entry, else
  otel_endpoint); otel_endpoint alone exports nothing.
- ConsoleExporter prints every span, metric point and audit event to standard output as indented
  JSON; the container never adds it: collector.add_trace_exporter(ConsoleExporter()).
- Spans come only from the request middleware, which the container installs only with
  observability.middleware_enabled: each agent request then gets a span "http.request" and a
  histogram point "request.duration_ms"."""
from . import base as base, console as console, otel as otel

__all__ = ["base", "console", "otel"]
