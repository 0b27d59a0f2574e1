"""Tracing: the modules `context` (TraceContext) and `span` (span records)."""
from quarlo.observability.tracing import context as context, span as span

__all__ = ["context", "span"]
