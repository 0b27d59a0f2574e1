"""The retrieval strategy interface, the repository interface strategies read through, and embed_query."""
from abc import ABC, abstractmethod
from typing import Any

from quarlo.memory.plan import MemoryPlan
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.retrieval import RetrievalResult
from quarlo.memory.text import embed_query as embed_query

class MemoryStrategy(ABC):
    """A retrieval strategy: turns a MemoryPlan and a MemoryPolicy into ranked RetrievalResults, reading only through the repository handed to each call. Holds no storage, so one instance serves any tenant."""
    @abstractmethod
    async def retrieve(self, plan: MemoryPlan, policy: MemoryPolicy, repository: Any) -> list[RetrievalResult]:
        """The hits for `plan` under `policy`, best first, read through `repository`."""

class RetrievalRepository(ABC):
    """The structural interface strategies read through: any object with async find(plan, policy) and search_semantic(embedding, plan, policy) serves; nothing needs to derive from this class. An optional find_candidates(plan, policy) is used by the keyword strategy when present."""
    @abstractmethod
    async def find(self, plan: MemoryPlan, policy: MemoryPolicy) -> list[Any]:
        """Every record the plan and policy select (tenant, user, types, time bounds), unranked."""
    @abstractmethod
    async def search_semantic(self, embedding: list[float], plan: MemoryPlan, policy: MemoryPolicy) -> list[Any] | None:
        """The records nearest `embedding` when the store can search by similarity for this plan and policy, else None."""

__all__ = ["MemoryStrategy", "RetrievalRepository", "embed_query"]