"""RoutingScoreStrategy: the interface of the capability router's score strategies."""
import abc

from quarlo.organization.types.models import AgentDescriptor, RoutingRequest

class RoutingScoreStrategy(abc.ABC):
    """A way of scoring an agent for a routing request; larger is better."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The strategy's fixed name."""
    @abc.abstractmethod
    async def score(self, agent: AgentDescriptor, request: RoutingRequest) -> float:
        """The agent's score for the request."""
