import abc
from typing import Any, Optional, Protocol, runtime_checkable

class TaskDistributor(abc.ABC):
    @abc.abstractmethod
    async def distribute(self, task: Any, organizations: Any, *, tenant: Optional[str] = None) -> Any: ...
    @abc.abstractmethod
    async def get_assignments(self, task_id: Any, *, tenant: Optional[str] = None) -> Any: ...

@runtime_checkable
class DistributionStrategy(Protocol):
    @property
    def name(self) -> str: ...
    async def select(self, task: Any, candidates: Any) -> Any: ...
