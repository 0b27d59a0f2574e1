"""InMemorySecurityManager: the swarm's grants, resource patterns, strict switch and audit log."""
import logging
from typing import Any, Mapping, Optional

from quarlo.swarm.interfaces.security import SecurityManager
from quarlo.swarm.security.types import AuditEntry

logger: logging.Logger

class InMemorySecurityManager(SecurityManager):
    """Permission grants and resource patterns per organization and tenant namespace, a strict switch, and a bounded audit log per namespace. An organization holding grants of the kind asked about is judged by them alone; one holding none is allowed while strict mode is off and refused while it is on. A pattern ending in "*" covers every resource beginning with the rest of it; any other pattern only the identical text. Every decision is written to the audit log before it is returned. max_audit_entries (an int > 0) caps the entries kept per namespace, evicting the oldest; max_namespaces (an int > 0) caps the namespace logs, dropping the least recently written whole; None, 0 or a negative value leaves a cap off. Losses are counted and announced by a warning on this module's logger."""
    def __init__(self, strict: bool = False, max_audit_entries: Optional[int] = None,
                 max_namespaces: Optional[int] = None) -> None: ...
    async def check_permission(self, organization_id: str, permission: str, *, tenant: Optional[str] = None) -> bool:
        """Whether the organization holds the permission (exact text), or, holding no permission at all in the namespace, whether strict mode is off. The decision is audited first."""
    async def validate_access(self, organization_id: str, resource: str, *, tenant: Optional[str] = None) -> bool:
        """Whether one of the organization's patterns covers the resource, or, holding no pattern in the namespace, whether strict mode is off. The decision is audited first."""
    async def audit_log(self, event_type: str, actor: str, target: str, details: Mapping[str, Any], *,
                        tenant: Optional[str] = None) -> None:
        """Appends one entry (details kept as given) to the namespace's log, then applies the caps."""
    def set_strict(self, strict: bool) -> None:
        """Sets strict mode for every later decision in every namespace."""
    def grant(self, organization_id: str, permission: str, *, tenant: Optional[str] = None) -> None:
        """Grants the permission to the organization in the namespace."""
    def grant_resource(self, organization_id: str, pattern: str, *, tenant: Optional[str] = None) -> None:
        """Appends the resource pattern to the organization's patterns in the namespace (duplicates kept)."""
    def resource_patterns(self, organization_id: str, *, tenant: Optional[str] = None) -> list[str]:
        """A new list of the organization's patterns in the namespace, in the order granted."""
    def audit_entries(self, offset: int = 0, limit: Optional[int] = None, *,
                      tenant: Optional[str] = None) -> list[AuditEntry]:
        """Copies of the namespace's entries, oldest first, from offset on and at most limit of them (negative values count as 0)."""
    def get_audit_log(self, *, tenant: Optional[str] = None) -> list[AuditEntry]:
        """Copies of every entry of the namespace's log, oldest first."""
    @property
    def audit_retained(self) -> int:
        """Entries the default namespace's log holds (not a total over namespaces)."""
    @property
    def audit_dropped(self) -> int:
        """Entries the default namespace has lost (not a total over namespaces)."""
    @property
    def audit_namespaces_dropped(self) -> int:
        """Whole namespace logs dropped by the namespace cap."""
    def audit_retained_for(self, tenant: Optional[str]) -> int:
        """Entries the namespace's log holds now (0 without a log)."""
    def audit_dropped_for(self, tenant: Optional[str]) -> int:
        """Entries the namespace has lost, evicted or dropped with its log."""
    def namespaces(self) -> dict[str, int]:
        """A new map of every namespace that has a log to the number of entries it holds, least recently written first while the namespace cap is on."""
    @property
    def _strict(self) -> Any: ...
    @property
    def _max_audit_entries(self) -> Optional[int]: ...
    @property
    def _max_namespaces(self) -> Optional[int]: ...
    @property
    def _permissions(self) -> dict[str, dict[str, set[str]]]: ...
    @property
    def _resources(self) -> dict[str, dict[str, list[str]]]: ...
    @property
    def _audit_dropped_by_ns(self) -> dict[str, int]: ...
    @property
    def _namespaces_dropped(self) -> int: ...

__all__ = ['InMemorySecurityManager']
