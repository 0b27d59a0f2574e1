import datetime

from quarlo.memory.record import MemoryRecord

_READ_OPERATIONS: frozenset[str]
_WRITE_OPERATIONS: frozenset[str]

class TenantContext:
    """Who asks for a memory operation: tenant, user, session, organization and permissions."""
    tenant_id: str
    user_id: str | None
    session_id: str | None
    organization_id: str | None
    permissions: list[str]
    scope_user: bool
    def __init__(self, tenant_id: str, user_id: str | None = None, session_id: str | None = None,
                 organization_id: str | None = None, permissions: list[str] = ..., scope_user: bool = False) -> None: ...

class MemoryAccessPolicy:
    """Decides whether a caller may perform a named operation on one stored record."""
    def check(self, operation: str, item: MemoryRecord | None, context: TenantContext) -> bool: ...

class MemoryAuditEvent:
    """The record of one audited memory operation."""
    event_id: str
    event_type: str
    timestamp: datetime.datetime
    tenant_id: str
    user_id: str
    session_id: str | None
    memory_id: str
    memory_type: str
    operation: str
    success: bool
    error_code: str | None
    request_id: str
    trace_id: str
    input_hash: str | None
    output_hash: str | None
    def __init__(self, event_id: str, event_type: str, timestamp: datetime.datetime, tenant_id: str, user_id: str,
                 session_id: str | None, memory_id: str, memory_type: str, operation: str, success: bool,
                 error_code: str | None, request_id: str, trace_id: str, input_hash: str | None = None,
                 output_hash: str | None = None) -> None: ...

__all__ = ["MemoryAccessPolicy", "MemoryAuditEvent", "TenantContext"]
