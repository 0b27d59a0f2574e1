"""The current trace, span, request, conversation and session ids, following the running task: `with observability_context(...) as ctx:` sets them for a block, `get_current_context()` reads them."""
from types import TracebackType
from typing import Any, Optional

class ObservabilityContext:
    """The identifiers of one guarded unit of work."""
    trace_id: str
    span_id: str
    request_id: Optional[str]
    conversation_id: Optional[str]
    session_id: Optional[str]
    def __init__(self, trace_id: str, span_id: str, request_id: Optional[str], conversation_id: Optional[str],
                 session_id: Optional[str]) -> None: ...

class _ObservabilityContextGuard:
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    def __enter__(self) -> ObservabilityContext: ...
    def __exit__(self, exc_type: Optional[type[BaseException]], exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> bool: ...

def observability_context(trace_id: Optional[str] = None, request_id: Optional[str] = None,
                          conversation_id: Optional[str] = None,
                          session_id: Optional[str] = None) -> _ObservabilityContextGuard:
    """A context manager that sets the current `ObservabilityContext` for its block and restores the previous one on exit (also on an exception, which passes on unchanged). The trace id is `trace_id` when it is non-empty text, else a new one; the span id is always new."""
def get_current_context() -> Optional[ObservabilityContext]:
    """The current `ObservabilityContext` of this task, or None outside any guard."""
