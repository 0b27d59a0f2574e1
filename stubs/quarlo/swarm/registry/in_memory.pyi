"""InMemoryAgentOrganizationRegistry: the swarm's in-process directory of organizations."""
from typing import Any, Optional

from quarlo.swarm.interfaces.registry import AgentOrganizationRegistry
from quarlo.swarm.types.models import OrganizationDescriptor

class InMemoryAgentOrganizationRegistry(AgentOrganizationRegistry):
    """The swarm's organizations: the callers' own OrganizationDescriptor records, filed per tenant namespace under their organization_id in registration order. max_organizations caps the organizations of one namespace and max_namespaces the namespaces other than the default one (None or 0: no cap; SwarmCapacityError beyond). No operation suspends."""
    def __init__(self, max_organizations: Optional[int] = None, max_namespaces: Optional[int] = None) -> None: ...
    @property
    def _buckets(self) -> dict[str, dict[str, OrganizationDescriptor]]: ...
    @property
    def _max_organizations(self) -> Optional[int]: ...
    @property
    def _max_namespaces(self) -> Optional[int]: ...
    async def register(self, descriptor: OrganizationDescriptor, *, tenant: Optional[str] = None) -> None:
        """Files the descriptor itself under its organization_id (in place of one filed there, whose load a fresh descriptor takes over)."""
    async def unregister(self, organization_id: str, *, tenant: Optional[str] = None) -> None:
        """Removes the organization; an unknown id does nothing."""
    async def get(self, organization_id: str, *, tenant: Optional[str] = None) -> Optional[OrganizationDescriptor]:
        """The filed descriptor, or None."""
    async def list_organizations(self, domain: Optional[str] = None, *, tenant: Optional[str] = None) -> list[OrganizationDescriptor]:
        """A new list of the namespace's descriptors, those whose domain equals `domain` when given."""
    async def find_by_domain(self, domain: Optional[str], *, tenant: Optional[str] = None) -> list[OrganizationDescriptor]:
        """A new list of the namespace's descriptors of the domain."""
    async def count(self, *, tenant: Optional[str] = None) -> int:
        """The number of organizations in the namespace."""
    def namespaces(self) -> dict[str, dict[str, OrganizationDescriptor]]:
        """A new map of every namespace to a new map of its organization ids to descriptors."""
    def _bucket(self, tenant: Optional[str]) -> dict[str, OrganizationDescriptor]: ...
    def _read(self, tenant: Optional[str]) -> dict[str, OrganizationDescriptor]: ...

__all__ = ['InMemoryAgentOrganizationRegistry']
