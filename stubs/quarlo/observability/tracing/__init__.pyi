from quarlo.observability.tracing import context as context, span as span

__all__ = ["context", "span"]
