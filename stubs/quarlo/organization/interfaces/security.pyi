"""The OrganizationSecurityManager interface of the organization."""
import abc
from typing import Any, Optional

class OrganizationSecurityManager(abc.ABC):
    """The organization's access checks and audit log."""
    @abc.abstractmethod
    async def check_delegation_permission(
        self, source_agent_id: str, target_agent_id: str, capability: Optional[str] = None
    ) -> bool:
        """True when the source may delegate to the target."""
    @abc.abstractmethod
    async def check_agent_permission(self, agent_id: str, capability: str) -> bool:
        """True when the agent may exercise the capability."""
    @abc.abstractmethod
    async def check_organization_access(self, organization_id: str, agent_id: str) -> bool:
        """True when the agent may access the organization."""
    @abc.abstractmethod
    async def validate_delegation_chain(self, delegation_chain: list[str]) -> bool:
        """True when the chain of agent ids is acceptable."""
    @abc.abstractmethod
    async def audit_log(self, event_type: str, actor: str, target: str, details: dict[str, Any]) -> None:
        """Records one audit entry."""
