from abc import ABC, abstractmethod
from typing import Any

from quarlo.memory.plan import MemoryPlan
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.text import embed_query as embed_query

class MemoryStrategy(ABC):
    """A retrieval strategy: ranked hits for a plan and a policy, read through a repository."""
    @abstractmethod
    async def retrieve(self, plan: MemoryPlan, policy: MemoryPolicy, repository: Any) -> list[RetrievalResult]: ...

class RetrievalRepository(ABC):
    """What strategies read through; any object with these two operations serves."""
    @abstractmethod
    async def find(self, plan: MemoryPlan, policy: MemoryPolicy) -> list[Any]: ...
    @abstractmethod
    async def search_semantic(self, embedding: list[float], plan: MemoryPlan, policy: MemoryPolicy) -> list[Any] | None: ...

__all__ = ["MemoryStrategy", "RetrievalRepository", "embed_query"]