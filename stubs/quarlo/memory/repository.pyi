"""The legacy memory repository over MemoryEntry records, and has_non_tenant_constraint."""
from typing import Any

from quarlo.memory.backend import MemoryBackend
from quarlo.memory.entry import MemoryEntry
from quarlo.memory.plan import MemoryPlan
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.types import MemoryType

def has_non_tenant_constraint(plan: MemoryPlan, policy: MemoryPolicy, user_pushdown: bool = False) -> bool:
    """True when the plan or the policy restricts more than the tenant (an owner not pushed down, a partial type list, time bounds, policy type lists or a maximum age)."""

class MemoryRepository:
    """The legacy repository over MemoryEntry records: a thin asynchronous layer over one MemoryBackend. get and delete pass no tenant (system operations over every tenant)."""

    def __init__(self, backend: MemoryBackend) -> None: ...
    async def store(self, entry: MemoryEntry) -> None:
        """Stores the entry through the backend's put."""
    async def get(self, id: str) -> Any:
        """The entry with `id`, or None."""
    async def delete(self, id: str) -> bool:
        """Removes the entry with `id`; True when one was removed."""
    async def find(self, plan: MemoryPlan, policy: MemoryPolicy) -> list[Any]:
        """The backend's entries for the plan's types the policy allows, its time bounds and the tenant of the policy (else of the plan's filters)."""
    async def search_semantic(self, embedding: list[float], plan: MemoryPlan, policy: MemoryPolicy) -> list[Any] | None:
        """The backend's vector search hits, or None when no semantic search was made."""
    @staticmethod
    def _has_non_tenant_constraint(plan: MemoryPlan, policy: MemoryPolicy) -> bool: ...
    async def find_all(self, tenant: str | None = None, types: list[MemoryType] | None = None) -> list[Any]:
        """The backend's entries of `tenant`."""
    async def count(self, tenant: str | None = None) -> int:
        """The number of entries of `tenant`."""
    async def clear(self, tenant: str | None = None) -> int:
        """Removes every entry of `tenant`; how many."""

__all__ = ["MemoryRepository", "has_non_tenant_constraint"]
