import abc

from quarlo.organization.types.models import AgentDescriptor, RoutingRequest

class RoutingScoreStrategy(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    async def score(self, agent: AgentDescriptor, request: RoutingRequest) -> float: ...
