"""HealthStrategy: a score strategy of the capability router."""
from quarlo.organization.routing.strategies.base import RoutingScoreStrategy
from quarlo.organization.types.models import AgentDescriptor, RoutingRequest

class HealthStrategy(RoutingScoreStrategy):
    """Scores the agent's health_score, unchanged."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def score(self, agent: AgentDescriptor, request: RoutingRequest) -> float:
        """The agent's score for the request; larger is better."""
