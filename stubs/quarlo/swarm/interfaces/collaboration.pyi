import abc
from typing import Any, Optional, Protocol, runtime_checkable

class CollaborationEngine(abc.ABC):
    @abc.abstractmethod
    async def collaborate(self, request: Any, *, tenant: Optional[str] = None) -> Any: ...
    @abc.abstractmethod
    async def get_status(self, request_id: Any, *, tenant: Optional[str] = None) -> Any: ...

@runtime_checkable
class CollaborationStrategy(Protocol):
    @property
    def name(self) -> str: ...
    async def execute(self, request: Any, executor: Any, session: Any) -> Any: ...
