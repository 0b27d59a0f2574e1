import abc
from typing import Any

from quarlo.organization.types.models import RoutingRequest, RoutingResult

class CapabilityRouter(abc.ABC):
    @abc.abstractmethod
    async def route(self, request: RoutingRequest) -> RoutingResult: ...
    @abc.abstractmethod
    async def match(self, capability: str, agents: list[Any]) -> list[Any]: ...
