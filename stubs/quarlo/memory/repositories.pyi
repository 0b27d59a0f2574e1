"""The memory read and write repositories over a MemoryBackend."""
import datetime
from typing import Any

from quarlo.memory.backend import MemoryBackend
from quarlo.memory.plan import MemoryPlan
from quarlo.memory.policy import MemoryPolicy
from quarlo.memory.record import MemoryRecord

class MemoryWriteRepository:
    """Forwards writes to the backend: store and update both put the whole record."""

    def __init__(self, backend: MemoryBackend) -> None: ...
    async def store(self, record: MemoryRecord) -> None:
        """Stores the record through the backend's put."""
    async def update(self, record: MemoryRecord) -> None:
        """Writes the record over the stored one through the backend's put (stores it when new)."""
    async def delete(self, id: str, tenant: str | None = None) -> bool:
        """Removes the record with `id` from `tenant` and returns the backend's answer. Without a tenant it is a system operation over every tenant (the backend refuses an id held by several)."""

class MemoryReadRepository:
    """Reads through the backend: records, batches, counts, plan-driven queries, navigation windows and the decision whether a vector search may be handed to the backend. A tenant of None reads every tenant (a system operation)."""

    def __init__(self, backend: MemoryBackend) -> None: ...
    async def get(self, id: str, tenant: str | None = None) -> MemoryRecord | None:
        """The live record `id` of `tenant`, or None."""
    async def get_batch(self, ids: list[str], tenant: str | None = None) -> list[MemoryRecord]:
        """The records found for `ids` in the backend's order; with a tenant, only that tenant's."""
    async def count(self, tenant: str | None = None) -> int:
        """The number of live records of `tenant`."""
    async def find_all(self, tenant: str | None = None) -> list[MemoryRecord]:
        """Every live record of `tenant`."""
    async def find_ordered_window(self, *, tenant: str | None = None, fetch_limit: int | None = None,
                                  before: datetime.datetime | None = None,
                                  user: str | None = None) -> list[MemoryRecord]:
        """The newest records of `tenant` created strictly before `before` (owned by `user` when given), newest first, ties by greater id, at most `fetch_limit`."""
    async def find(self, plan: MemoryPlan, policy: MemoryPolicy) -> list[MemoryRecord]:
        """The records of policy.tenant matching the plan's types and time bounds, owned by policy.user when set."""
    async def find_candidates(self, plan: MemoryPlan, policy: MemoryPolicy) -> list[Any]:
        """Like find, but may answer the backend's light scoring rows: from the backend's query_candidates where its class gives query_candidates at least as deep as query (a subclass that overrides query alone has its query called) and the owner filter can be passed to it; else find's answer."""
    async def search_semantic(self, embedding: list[float], plan: MemoryPlan,
                              policy: MemoryPolicy) -> list[MemoryRecord] | None:
        """The backend's vector search hits, or None when the search is not handed to the backend."""

class MemoryRepository:
    """One MemoryWriteRepository (`write`) and one MemoryReadRepository (`read`) over the same backend."""

    def __init__(self, backend: MemoryBackend) -> None: ...
    @property
    def write(self) -> MemoryWriteRepository:
        """The MemoryWriteRepository over the backend, made once at construction."""
    @property
    def read(self) -> MemoryReadRepository:
        """The MemoryReadRepository over the backend, made once at construction."""

def _accepts_user(method: Any) -> bool: ...
def _query_accepts_user(backend: Any) -> bool: ...
def _search_accepts_user(backend: Any) -> bool: ...

__all__ = ["MemoryReadRepository", "MemoryRepository", "MemoryWriteRepository"]
