"""`AuditEvent`: one event of the audit log."""
import datetime
from typing import Any, Optional

class AuditEvent:
    """One audited operation: who did what to which target, and when."""
    event_id: str
    event_type: str
    timestamp: datetime.datetime
    actor_id: Optional[str]
    actor_type: Optional[str]
    target_type: Optional[str]
    target_id: Optional[str]
    action: str
    old_value: Any
    new_value: Any
    trace_id: Optional[str]
    request_id: Optional[str]
    conversation_id: Optional[str]
    session_id: Optional[str]
    ip_address: Optional[str]
    user_agent: Optional[str]
    metadata: dict[str, Any]
    checksum: Optional[str]
    def __init__(self, event_id: str, event_type: str, timestamp: datetime.datetime, actor_id: Optional[str],
                 actor_type: Optional[str], target_type: Optional[str], target_id: Optional[str], action: str,
                 old_value: Any, new_value: Any, trace_id: Optional[str], request_id: Optional[str],
                 conversation_id: Optional[str], session_id: Optional[str], ip_address: Optional[str] = None,
                 user_agent: Optional[str] = None, metadata: dict[str, Any] = ..., checksum: Optional[str] = None) -> None: ...
