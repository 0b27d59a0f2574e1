"""Tenant context, the memory access policy and the memory audit event."""
import datetime

from quarlo.memory.record import MemoryRecord

_READ_OPERATIONS: frozenset[str]
_WRITE_OPERATIONS: frozenset[str]

class TenantContext:
    """Who asks for a memory operation: the tenant, the calling user, session and organization, and the permission strings held. `scope_user` narrows searches to the user's own records."""
    tenant_id: str
    user_id: str | None
    session_id: str | None
    organization_id: str | None
    permissions: list[str]
    scope_user: bool
    def __init__(self, tenant_id: str, user_id: str | None = None, session_id: str | None = None,
                 organization_id: str | None = None, permissions: list[str] = ..., scope_user: bool = False) -> None: ...

class MemoryAccessPolicy:
    """Decides whether a caller may perform a named operation on one stored memory record, from the record's scope (metadata "scope": system, organization, user (the default) or session) and owning ids, and the caller's ids and permissions. Callers keep tenants apart before they ask; the policy also refuses every record whose tenant differs from the context's."""
    def check(self, operation: str, item: MemoryRecord | None, context: TenantContext) -> bool:
        """True when `context` may perform `operation` on `item` (a MemoryRecord or None). System-scoped records need "memory:admin"; organization- and session-scoped ones need the same organization or session id; user-scoped ones are open to their owner, to readers holding "memory:read:shared" and to writers holding "memory:<operation>" or "memory:admin". A record whose tenant is not the context's tenant_id, and anything no rule grants, is refused."""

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
