from typing import Any, Optional

from quarlo.observability.tracing.span import Span, SpanKind

class TraceContext:
    trace_id: str
    request_id: str
    conversation_id: Optional[str]
    session_id: Optional[str]
    def __init__(self, trace_id: str, request_id: str, conversation_id: Optional[str] = None,
                 session_id: Optional[str] = None, collector: Any = None) -> None: ...
    def start_span(self, name: str, kind: SpanKind = ..., **attributes: Any) -> Span: ...
    def end_span(self, span: Span) -> None: ...
    def record_error(self, span: Span, error: BaseException) -> None: ...
