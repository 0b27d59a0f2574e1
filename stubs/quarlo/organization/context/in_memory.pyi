"""InMemoryOrganizationContextManager: shared organization contexts and local agent contexts."""
from typing import Any

from quarlo.organization.interfaces.context import OrganizationContextManager
from quarlo.organization.types.models import AgentLocalContext, SharedOrganizationContext

class InMemoryOrganizationContextManager(OrganizationContextManager):
    """One shared context per organization id and one local context per agent id, made on first mention and handed out themselves; updates merge into their data maps. No operation suspends."""
    def __init__(self) -> None: ...
    @property
    def _shared(self) -> dict[str, SharedOrganizationContext]: ...
    @property
    def _local(self) -> dict[str, AgentLocalContext]: ...
    async def get_shared(self, organization_id: str) -> SharedOrganizationContext:
        """The organization's stored shared context, made empty on first mention."""
    async def update_shared(self, organization_id: str, data: dict[str, Any]) -> None:
        """Merges `data` into the organization's shared_data (replaced keys keep their place)."""
    async def get_local(self, agent_id: str) -> AgentLocalContext:
        """The agent's stored local context, made empty on first mention."""
    async def update_local(self, agent_id: str, data: dict[str, Any]) -> None:
        """Merges `data` into the agent's local_data (replaced keys keep their place)."""
    async def merge(self, agent_id: str) -> dict[str, Any]:
        """A new map holding the agent's local data (shallow copy); shared data plays no part."""
