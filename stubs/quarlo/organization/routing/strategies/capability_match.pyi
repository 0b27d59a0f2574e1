"""CapabilityMatchStrategy: a score strategy of the capability router."""
from quarlo.organization.routing.strategies.base import RoutingScoreStrategy
from quarlo.organization.types.models import AgentDescriptor, RoutingRequest

class CapabilityMatchStrategy(RoutingScoreStrategy):
    """Scores 1.0 when the request names a capability the agent lists exactly, else 0.0."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def score(self, agent: AgentDescriptor, request: RoutingRequest) -> float:
        """The agent's score for the request; larger is better."""
