"""SwarmTracing: a small in-memory span recorder for swarm operations."""
from typing import Any, Optional

class SwarmTracing:
    """Records spans (id, name, attributes, status) in start order; takes no time readings and keeps every span for its whole life."""
    def __init__(self) -> None: ...
    @property
    def _spans(self) -> list[dict[str, Any]]: ...
    def start_span(self, name: str, attributes: Optional[dict[str, Any]] = None) -> str:
        """Starts a span and gives its id, span_<n> where n counts the spans held before it."""
    def end_span(self, span_id: str, status: str = 'ok') -> None:
        """Sets the status of the span with that id; no effect when there is none."""
    def get_spans(self) -> list[dict[str, Any]]:
        """A new list of the recorder's own span records, in start order."""

__all__ = ['SwarmTracing']
