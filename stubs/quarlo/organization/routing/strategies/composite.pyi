"""CompositeRoutingStrategy: a score strategy of the capability router."""
from typing import Any, Optional

from quarlo.organization.routing.strategies.base import RoutingScoreStrategy
from quarlo.organization.types.models import AgentDescriptor, RoutingRequest

class CompositeRoutingStrategy(RoutingScoreStrategy):
    """Scores the mean of its members' scores, asked one after another; members without a score operation are skipped, and no scoring member gives 0.0."""
    def __init__(self, strategies: Optional[list[Any]] = None) -> None: ...
    @property
    def _strategies(self) -> list[Any]: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def score(self, agent: AgentDescriptor, request: RoutingRequest) -> float:
        """The mean of the members' scores for the agent and the request."""
