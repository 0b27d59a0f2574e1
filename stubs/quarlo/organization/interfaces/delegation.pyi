"""The DelegationEngine interface of the organization."""
import abc
from collections.abc import Awaitable, Callable
from typing import Protocol, runtime_checkable

from quarlo.organization.types.models import DelegationRequest, DelegationResult

DelegationExecutor = Callable[[DelegationRequest], Awaitable[DelegationResult]]

class DelegationEngine(abc.ABC):
    """Carries out delegation requests and follows them up."""
    @abc.abstractmethod
    async def delegate(self, request: DelegationRequest) -> DelegationResult:
        """Carries out one delegation and gives its DelegationResult."""
    @abc.abstractmethod
    async def escalate(self, delegation_id: str, reason: str) -> DelegationResult:
        """Marks the delegation escalated and gives its result."""
    @abc.abstractmethod
    async def retry(self, delegation_id: str) -> DelegationResult:
        """Runs the delegation again and gives the new result."""
    @abc.abstractmethod
    async def cancel(self, delegation_id: str) -> None:
        """Stops the delegation if it is still running."""

@runtime_checkable
class DelegationStrategy(Protocol):
    """A plan by which an engine carries out one delegation: a name and an asynchronous execute that reaches agents only through its executor and gives one DelegationResult."""
    @property
    def name(self) -> str:
        """The strategy's name: the engine's key for it, as a request's "strategy" names it."""
    async def execute(self, request: DelegationRequest, executor: DelegationExecutor) -> DelegationResult:
        """Carries out the DelegationRequest, reaching agents only through `executor`; gives one DelegationResult."""
