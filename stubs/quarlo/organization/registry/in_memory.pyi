"""InMemoryAgentRegistry: the organization's in-process directory of agents, one namespace per tenant."""
from typing import Any, Optional

from quarlo.organization.interfaces.registry import AgentRegistry
from quarlo.organization.types.models import AgentDescriptor

def _listed(descriptor: AgentDescriptor) -> bool: ...

class InMemoryAgentRegistry(AgentRegistry):
    """The organization's agent directory: the callers' own AgentDescriptor records, filed per tenant namespace (None is the default namespace) under their agent_id, in registration order. Agents whose metadata holds routable=False are left out of all() and find_by_capability() but still resolve by id. No operation suspends."""
    def __init__(self) -> None: ...
    @property
    def _buckets(self) -> dict[str, dict[str, AgentDescriptor]]: ...
    async def register(self, descriptor: AgentDescriptor, *, tenant: Optional[str] = None) -> None:
        """Files the descriptor itself under its agent_id in the tenant's namespace, replacing one filed there in its place."""
    async def unregister(self, agent_id: str, *, tenant: Optional[str] = None) -> None:
        """Removes the agent from the namespace; an unknown id or namespace does nothing."""
    async def get(self, agent_id: str, *, tenant: Optional[str] = None) -> Optional[AgentDescriptor]:
        """The descriptor filed under the id (listed or not), or None."""
    async def update(self, agent_id: str, updates: dict[str, Any], *, tenant: Optional[str] = None) -> None:
        """Sets each AgentDescriptor field named in `updates` on the filed descriptor, unchanged; other keys are skipped and an unknown id does nothing."""
    async def all(self, domain: Optional[str] = None, status: Optional[str] = None, *, tenant: Optional[str] = None) -> list[AgentDescriptor]:
        """A new list of the listed agents of the namespace, those whose domain and status text equal the given ones when given."""
    async def find_by_capability(self, capability: str, *, tenant: Optional[str] = None) -> list[AgentDescriptor]:
        """A new list of the listed agents of the namespace whose capabilities hold `capability` exactly."""
    async def count(self, *, tenant: Optional[str] = None) -> int:
        """The number of agents filed in the namespace, hidden ones included."""
    def namespaces(self) -> dict[str, dict[str, AgentDescriptor]]:
        """A new map of every namespace (in creation order) to a new map of its agent ids to the filed descriptors."""
    def _bucket(self, tenant: Optional[str]) -> dict[str, AgentDescriptor]: ...
    def _read(self, tenant: Optional[str]) -> dict[str, AgentDescriptor]: ...
