"""`ObservabilityMiddleware`: request ids, an "http.request" span and a duration point per request."""
from typing import Any, Optional

from ...middleware.base import Handler, Middleware

class ObservabilityMiddleware(Middleware):
    """A middleware link that gives every request a fresh request id and trace id, bound as the current observability context while the request runs; records an "http.request" span (marked as failed on an error) and sends one "request.duration_ms" histogram point labelled with the status and the request's type to the collector. The handler's result or error passes through unchanged."""
    @property
    def _collector(self) -> Optional[Any]: ...
    def __init__(self, collector: Optional[Any] = None) -> None: ...
    async def process(self, request: Any, handler: Handler) -> Any:
        """Runs the rest of the chain under a fresh observability context and measures it; returns what the handler returns and raises what it raises."""
    def _record_duration(self, start: float, status: str, request_type: str) -> None: ...

__all__ = ["ObservabilityMiddleware"]
