"""The OrganizationContextManager interface of the organization."""
import abc
from typing import Any

from quarlo.organization.types.models import AgentLocalContext, SharedOrganizationContext

class OrganizationContextManager(abc.ABC):
    """Keeps each organization's shared context and each agent's local context."""
    @abc.abstractmethod
    async def get_shared(self, organization_id: str) -> SharedOrganizationContext:
        """The organization's shared context, created empty on first use."""
    @abc.abstractmethod
    async def update_shared(self, organization_id: str, data: dict[str, Any]) -> None:
        """Merges data into the organization's shared_data."""
    @abc.abstractmethod
    async def get_local(self, agent_id: str) -> AgentLocalContext:
        """The agent's local context, created empty on first use."""
    @abc.abstractmethod
    async def update_local(self, agent_id: str, data: dict[str, Any]) -> None:
        """Merges data into the agent's local_data."""
    @abc.abstractmethod
    async def merge(self, agent_id: str) -> dict[str, Any]:
        """A new map: a shallow copy of the agent's local_data."""
