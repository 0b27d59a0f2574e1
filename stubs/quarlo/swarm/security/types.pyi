from typing import Any

class AuditEntry:
    event_type: str
    actor: str
    target: str
    details: dict[str, Any]
    def __init__(self, event_type: str = '', actor: str = '', target: str = '',
                 details: dict[str, Any] = ...) -> None: ...

__all__ = ['AuditEntry']
