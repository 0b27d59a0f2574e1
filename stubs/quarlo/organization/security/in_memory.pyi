"""InMemoryOrganizationSecurityManager: permission checks and an audit log, in process memory."""
from typing import Any, Optional

from quarlo.organization.interfaces.security import OrganizationSecurityManager
from quarlo.organization.security.types import AuditEntry

class InMemoryOrganizationSecurityManager(OrganizationSecurityManager):
    """Answers delegation and capability permission checks from its two permission maps (`_delegation_permissions`: "source->target" -> bool; `_agent_permissions`: agent id -> the capabilities it is limited to), which start empty, so a new manager allows everything; grants every organization access; refuses delegation chains of more than 10 agents; keeps an append-only audit log. Nothing in the organization consults it on its own: the application calls it."""
    def __init__(self) -> None: ...
    @property
    def _audit_log(self) -> list[AuditEntry]: ...
    @property
    def _delegation_permissions(self) -> dict[str, bool]: ...
    @property
    def _agent_permissions(self) -> dict[str, list[str]]: ...
    async def check_delegation_permission(self, source_agent_id: str, target_agent_id: str, capability: Optional[str] = None) -> bool:
        """The answer stored for the ordered pair, true when none is stored; the capability is not read."""
    async def check_agent_permission(self, agent_id: str, capability: str) -> bool:
        """True for an agent without a limiting list, else whether the list holds the capability exactly."""
    async def check_organization_access(self, organization_id: str, agent_id: str) -> bool:
        """True: every agent may access every organization."""
    async def validate_delegation_chain(self, delegation_chain: list[str]) -> bool:
        """True when the chain names at most 10 agents."""
    async def audit_log(self, event_type: str, actor: str, target: str, details: dict[str, Any]) -> None:
        """Appends one AuditEntry holding the four values."""
    def get_audit_log(self) -> list[AuditEntry]:
        """A new list of the audit entries, oldest first."""
