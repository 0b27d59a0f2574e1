"""The AgentRegistry interface of the organization."""
import abc
from typing import Any, Optional

from quarlo.organization.types.models import AgentDescriptor

class AgentRegistry(abc.ABC):
    """The organization's directory of agents, one namespace per tenant."""
    @abc.abstractmethod
    async def register(self, descriptor: AgentDescriptor, *, tenant: Optional[str] = None) -> None:
        """Files the descriptor under its agent_id in the tenant's namespace."""
    @abc.abstractmethod
    async def unregister(self, agent_id: str, *, tenant: Optional[str] = None) -> None:
        """Removes the agent from the namespace."""
    @abc.abstractmethod
    async def get(self, agent_id: str, *, tenant: Optional[str] = None) -> Optional[AgentDescriptor]:
        """The descriptor filed under that id, or None."""
    @abc.abstractmethod
    async def update(self, agent_id: str, updates: dict[str, Any], *, tenant: Optional[str] = None) -> None:
        """Sets the named fields of the agent's descriptor."""
    @abc.abstractmethod
    async def all(
        self, domain: Optional[str] = None, status: Optional[str] = None, *, tenant: Optional[str] = None
    ) -> list[AgentDescriptor]:
        """The agents of the namespace, filtered by domain and status text."""
    @abc.abstractmethod
    async def find_by_capability(self, capability: str, *, tenant: Optional[str] = None) -> list[AgentDescriptor]:
        """The agents of the namespace that list the capability."""
    @abc.abstractmethod
    async def count(self, *, tenant: Optional[str] = None) -> int:
        """The number of agents filed in the namespace."""
