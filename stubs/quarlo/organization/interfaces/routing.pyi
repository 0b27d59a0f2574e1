"""The CapabilityRouter interface of the organization."""
import abc
from typing import Any

from quarlo.organization.types.models import RoutingRequest, RoutingResult

class CapabilityRouter(abc.ABC):
    """Chooses the agent that should serve a routing request."""
    @abc.abstractmethod
    async def route(self, request: RoutingRequest) -> RoutingResult:
        """Picks the agent for the request; a RoutingResult whose selected_agent is None when none qualifies."""
    @abc.abstractmethod
    async def match(self, capability: str, agents: list[Any]) -> list[Any]:
        """A new list of those of agents that can serve the capability."""
