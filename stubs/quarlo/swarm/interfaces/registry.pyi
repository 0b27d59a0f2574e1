"""The AgentOrganizationRegistry interface: the swarm's organizations per tenant."""
import abc
from typing import Any, Optional, Protocol, runtime_checkable

class AgentOrganizationRegistry(abc.ABC):
    """The organizations that take part in the swarm, per tenant."""
    @abc.abstractmethod
    async def register(self, descriptor: Any, *, tenant: Optional[str] = None) -> Any:
        """Files the descriptor under its organization_id."""
    @abc.abstractmethod
    async def unregister(self, organization_id: Any, *, tenant: Optional[str] = None) -> Any:
        """Removes the organization."""
    @abc.abstractmethod
    async def get(self, organization_id: Any, *, tenant: Optional[str] = None) -> Any:
        """The filed descriptor, or None."""
    @abc.abstractmethod
    async def list_organizations(self, domain: Optional[str] = None, *, tenant: Optional[str] = None) -> Any:
        """The filed descriptors, those of the domain when given."""
    @abc.abstractmethod
    async def find_by_domain(self, domain: Any, *, tenant: Optional[str] = None) -> Any:
        """The filed descriptors of the domain."""
