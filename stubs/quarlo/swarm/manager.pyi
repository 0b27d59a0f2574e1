import abc
from typing import Optional

from quarlo.swarm.types.models import SwarmRequest, SwarmResult

class SwarmManager(abc.ABC):
    @abc.abstractmethod
    async def collaborate(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult: ...
    @abc.abstractmethod
    async def distribute(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult: ...
    @abc.abstractmethod
    async def reach_consensus(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult: ...
    @abc.abstractmethod
    async def resolve_conflict(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult: ...
    @abc.abstractmethod
    async def query(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult: ...
    @abc.abstractmethod
    async def health_check(self) -> bool: ...

__all__ = ['SwarmManager']
