import abc
from collections.abc import Awaitable, Callable
from typing import Protocol, runtime_checkable

from quarlo.organization.types.models import DelegationRequest, DelegationResult

DelegationExecutor = Callable[[DelegationRequest], Awaitable[DelegationResult]]

class DelegationEngine(abc.ABC):
    @abc.abstractmethod
    async def delegate(self, request: DelegationRequest) -> DelegationResult: ...
    @abc.abstractmethod
    async def escalate(self, delegation_id: str, reason: str) -> DelegationResult: ...
    @abc.abstractmethod
    async def retry(self, delegation_id: str) -> DelegationResult: ...
    @abc.abstractmethod
    async def cancel(self, delegation_id: str) -> None: ...

@runtime_checkable
class DelegationStrategy(Protocol):
    @property
    def name(self) -> str: ...
    async def execute(self, request: DelegationRequest, executor: DelegationExecutor) -> DelegationResult: ...
