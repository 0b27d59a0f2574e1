"""Distribution contracts: the TaskDistributor interface and the DistributionStrategy shape."""
import abc
from typing import Any, Optional, Protocol, runtime_checkable

class TaskDistributor(abc.ABC):
    """Assigns a task to one organization of a list and records the assignment."""
    @abc.abstractmethod
    async def distribute(self, task: Any, organizations: Any, *, tenant: Optional[str] = None) -> Any:
        """Assigns the task to one eligible organization; a TaskAssignment."""
    @abc.abstractmethod
    async def get_assignments(self, task_id: Any, *, tenant: Optional[str] = None) -> Any:
        """The task's assignments, oldest first."""

@runtime_checkable
class DistributionStrategy(Protocol):
    """One rule for choosing the organization that receives a task: a name and an asynchronous select."""
    @property
    def name(self) -> str:
        """The strategy's name (the built-in capability strategy answers "capability")."""
    async def select(self, task: Any, candidates: Any) -> Any:
        """Chooses the organization for the Task: one OrganizationDescriptor of the non-empty `candidates`, the element itself."""
