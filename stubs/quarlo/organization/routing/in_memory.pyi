"""InMemoryCapabilityRouter: the organization's capability router."""
from typing import Any, Optional

from quarlo.organization.interfaces.routing import CapabilityRouter
from quarlo.organization.types.models import AgentDescriptor, RoutingRequest, RoutingResult

def _default_strategies() -> dict[str, Any]: ...

class InMemoryCapabilityRouter(CapabilityRouter):
    """Routes a request to the best of its agents: those available, offering the request's capability (when named) and domain (when named) and not excluded, ranked by the score strategy named by the request's metadata entry "strategy" (highest score, then smallest agent_id), or by health, priority and id when it names none the router holds."""
    def __init__(self, agents: Optional[list[AgentDescriptor]] = None, strategies: Optional[dict[str, Any]] = None) -> None: ...
    @property
    def _agents(self) -> list[AgentDescriptor]: ...
    @property
    def _strategies(self) -> dict[str, Any]: ...
    def set_agents(self, agents: list[AgentDescriptor]) -> None:
        """Makes `agents` the router's agent list."""
    async def route(self, request: RoutingRequest) -> RoutingResult:
        """The RoutingResult for the request: the best candidate, its score, the strategy and up to four runners-up; no agent when none qualifies. A named strategy the router holds that is no RoutingStrategy value raises ValueError before any agent is scored."""
    async def match(self, capability: str, agents: list[Any]) -> list[Any]:
        """A new list of the agents (any availability) whose capabilities hold `capability`."""
