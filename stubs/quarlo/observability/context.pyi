from types import TracebackType
from typing import Any, Optional

class ObservabilityContext:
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
                          session_id: Optional[str] = None) -> _ObservabilityContextGuard: ...
def get_current_context() -> Optional[ObservabilityContext]: ...
