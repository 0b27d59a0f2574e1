"""AuditEntry: One audit log entry: what happened, who did it, to what, with details."""
from typing import Any

class AuditEntry:
    """One audit log entry: what happened, who did it, to what, with details."""
    event_type: str
    actor: str
    target: str
    details: dict[str, Any]
    def __init__(self, event_type: str = ..., actor: str = ..., target: str = ..., details: dict[str, Any] = ...) -> None: ...
