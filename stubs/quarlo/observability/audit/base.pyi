import datetime
from typing import Any, Optional

from .events import AuditEvent

class AuditLogger:
    @property
    def _events(self) -> list[AuditEvent]: ...
    def __init__(self) -> None: ...
    def log(self, event_type: str, actor_id: Optional[str] = None, actor_type: Optional[str] = None,
            target_type: Optional[str] = None, target_id: Optional[str] = None, action: str = "execute",
            old_value: Any = None, new_value: Any = None, **context: Any) -> None: ...
    def query(self, event_type: Optional[str] = None, actor_id: Optional[str] = None,
              target_type: Optional[str] = None, start: Optional[datetime.datetime] = None,
              end: Optional[datetime.datetime] = None, limit: Optional[int] = 100) -> list[AuditEvent]: ...

__all__ = ["AuditLogger"]
