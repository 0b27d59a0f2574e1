"""AuditEntry: one record of the swarm audit log."""
from typing import Any

class AuditEntry:
    """One swarm audit record: what happened (event_type), who did it (actor), to what (target), and the details. It carries no time: the order of a namespace's log is the order of writing."""
    event_type: str
    actor: str
    target: str
    details: dict[str, Any]
    def __init__(self, event_type: str = '', actor: str = '', target: str = '',
                 details: dict[str, Any] = ...) -> None: ...

__all__ = ['AuditEntry']
