"""The SecurityManager interface: grants, strict mode and the swarm audit log."""
import abc
from typing import Any, Optional, Protocol, runtime_checkable

class SecurityManager(abc.ABC):
    """Grants of permissions and resource patterns to organizations, a strict mode, and the audit log."""
    @abc.abstractmethod
    async def check_permission(self, organization_id: Any, permission: Any, *, tenant: Optional[str] = None) -> Any:
        """Whether the organization holds the permission."""
    @abc.abstractmethod
    async def validate_access(self, organization_id: Any, resource: Any, *, tenant: Optional[str] = None) -> Any:
        """Whether a resource pattern of the organization matches."""
    @abc.abstractmethod
    async def audit_log(self, event_type: Any, actor: Any, target: Any, details: Any, *, tenant: Optional[str] = None) -> Any:
        """Appends one audit entry."""
    @abc.abstractmethod
    def set_strict(self, strict: bool) -> Any:
        """Switches strict mode for every namespace."""
    @abc.abstractmethod
    def grant(self, organization_id: Any, permission: Any, *, tenant: Optional[str] = None) -> Any:
        """Grants the permission."""
    @abc.abstractmethod
    def grant_resource(self, organization_id: Any, pattern: Any, *, tenant: Optional[str] = None) -> Any:
        """Grants the resource pattern."""
    @abc.abstractmethod
    def resource_patterns(self, organization_id: Any, *, tenant: Optional[str] = None) -> Any:
        """The organization's patterns in grant order."""
    @abc.abstractmethod
    def audit_entries(self, offset: int = 0, limit: Optional[int] = None, *, tenant: Optional[str] = None) -> Any:
        """Copies of the retained entries from offset, at most limit."""
    @abc.abstractmethod
    def get_audit_log(self, *, tenant: Optional[str] = None) -> Any:
        """Copies of every retained entry."""
    @property
    @abc.abstractmethod
    def audit_retained(self) -> int:
        """Entries the default namespace's log retains."""
    @property
    @abc.abstractmethod
    def audit_dropped(self) -> int:
        """Entries dropped from the default namespace's log."""
    @abc.abstractmethod
    def audit_retained_for(self, tenant: Optional[str]) -> Any:
        """Entries the namespace's log retains."""
    @abc.abstractmethod
    def audit_dropped_for(self, tenant: Optional[str]) -> Any:
        """Entries dropped from the namespace's log."""
    @abc.abstractmethod
    def namespaces(self) -> Any:
        """Namespace -> entries its log retains."""
