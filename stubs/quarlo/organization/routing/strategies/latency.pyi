"""LatencyStrategy: a score strategy of the capability router."""
from quarlo.organization.routing.strategies.base import RoutingScoreStrategy
from quarlo.organization.types.models import AgentDescriptor, RoutingRequest

class LatencyStrategy(RoutingScoreStrategy):
    """Scores 1.0 - min(avg_latency_ms / 1000.0, 1.0): faster agents score higher."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def score(self, agent: AgentDescriptor, request: RoutingRequest) -> float:
        """The agent's score for the request; larger is better."""
