"""`TraceContext`: nested spans of one trace, handed one by one to the telemetry collector as they end."""
from typing import Any, Optional

from quarlo.observability.tracing.span import Span, SpanKind

class TraceContext:
    """The spans of one traced unit of work. Each new span is a child of the innermost open one; `end_span` stamps end and duration, takes the span off the stack and passes it to the collector's `export_spans`; `record_error` marks a span failed with an "exception" event."""
    trace_id: str
    request_id: str
    conversation_id: Optional[str]
    session_id: Optional[str]
    def __init__(self, trace_id: str, request_id: str, conversation_id: Optional[str] = None,
                 session_id: Optional[str] = None, collector: Any = None) -> None: ...
    def start_span(self, name: str, kind: SpanKind = ..., **attributes: Any) -> Span:
        """Opens a new span (child of the innermost open span) whose attributes are the named arguments."""
    def end_span(self, span: Span) -> None:
        """Ends `span` and hands it to the collector."""
    def record_error(self, span: Span, error: BaseException) -> None:
        """Marks `span` failed with `error`: status ERROR, its message, and an "exception" event."""
