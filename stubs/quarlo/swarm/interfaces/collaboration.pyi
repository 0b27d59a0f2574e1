"""Collaboration contracts: the CollaborationEngine interface and the CollaborationStrategy shape."""
import abc
from typing import Any, Optional, Protocol, runtime_checkable

class CollaborationEngine(abc.ABC):
    """Runs collaboration requests of several organizations through named strategies."""
    @abc.abstractmethod
    async def collaborate(self, request: Any, *, tenant: Optional[str] = None) -> Any:
        """Runs the request's participants through its strategy; failures come back as a result."""
    @abc.abstractmethod
    async def get_status(self, request_id: Any, *, tenant: Optional[str] = None) -> Any:
        """"running", "completed", "partial", "failed" or "unknown"."""

@runtime_checkable
class CollaborationStrategy(Protocol):
    """One way of collaborating: a name and an asynchronous execute."""
    @property
    def name(self) -> str:
        """The name engines find the strategy by (the built-in ones use CollaborationStrategyType values)."""
    async def execute(self, request: Any, executor: Any, session: Any) -> Any:
        """Runs the request's participants, each only through `executor` (organization id and task input in, its output map back); gives one CollaborationResult."""
