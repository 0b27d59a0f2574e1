"""`AuditLogger`: an in-process audit log, queried newest first."""
import datetime
from typing import Any, Optional

from .events import AuditEvent

class AuditLogger:
    """An in-memory audit log: `log` records one audited action as an `AuditEvent`, `query` reads them back filtered and newest first. Every event is kept for the logger's lifetime."""
    @property
    def _events(self) -> list[AuditEvent]: ...
    def __init__(self) -> None: ...
    def log(self, event_type: str, actor_id: Optional[str] = None, actor_type: Optional[str] = None,
            target_type: Optional[str] = None, target_id: Optional[str] = None, action: str = "execute",
            old_value: Any = None, new_value: Any = None, **context: Any) -> None:
        """Records one event with a new id and the current UTC time. The context entries trace_id, request_id, conversation_id, session_id, ip_address, user_agent and metadata fill the fields of those names; other entries are dropped."""
    def query(self, event_type: Optional[str] = None, actor_id: Optional[str] = None,
              target_type: Optional[str] = None, start: Optional[datetime.datetime] = None,
              end: Optional[datetime.datetime] = None, limit: Optional[int] = 100) -> list[AuditEvent]:
        """The events matching every given filter (exact text, or a timestamp within [start, end]), newest first, cut to the first `limit` (None: all; a negative limit drops that many of the oldest)."""

__all__ = ["AuditLogger"]
