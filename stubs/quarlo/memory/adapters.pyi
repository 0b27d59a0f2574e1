"""Memory adapters: the item-and-scope storage contract and its in-memory implementation."""
import abc

from quarlo.memory.contracts import MemoryCapabilities, MemoryItem, MemoryScope, PaginatedResult

__all__ = ["MemoryAdapter", "InMemoryAdapter"]

class MemoryAdapter(abc.ABC):
    """Stores adapter-side memory items (MemoryItem) under the caller's scope (MemoryScope): files, reads, removes, counts and searches them by text."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The adapter's name (InMemoryAdapter's is "memory")."""
    @abc.abstractmethod
    def capabilities(self) -> MemoryCapabilities:
        """The adapter's MemoryCapabilities."""
    @abc.abstractmethod
    async def put(self, item: MemoryItem, scope: MemoryScope) -> None:
        """Files the item under the scope."""
    @abc.abstractmethod
    async def get(self, memory_id: str, scope: MemoryScope) -> MemoryItem | None:
        """The item, or None."""
    @abc.abstractmethod
    async def get_batch(self, memory_ids: list[str], scope: MemoryScope) -> list[MemoryItem]:
        """The items found."""
    @abc.abstractmethod
    async def remove(self, memory_id: str, scope: MemoryScope) -> bool:
        """True when an item was removed."""
    @abc.abstractmethod
    async def text_search(self, query: str, scope: MemoryScope, limit: int = 10) -> PaginatedResult[MemoryItem]:
        """A page of the items whose content contains the query."""
    @abc.abstractmethod
    async def count(self, scope: MemoryScope) -> int:
        """The number of items under the scope."""
    @abc.abstractmethod
    async def health_check(self) -> bool:
        """True when the adapter works."""
    @abc.abstractmethod
    async def close(self) -> None:
        """Releases the adapter's resources."""

class InMemoryAdapter(MemoryAdapter):
    """The in-process adapter: one bucket per (tenant id, user id) of the scope, items in first-insertion order, held as given (not copied). Text search is a case-insensitive substring test, in bucket order."""
    @property
    def _store(self) -> dict[tuple[str, str | None], dict[str, MemoryItem]]: ...
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """Always "memory"."""
    def capabilities(self) -> MemoryCapabilities:
        """A new MemoryCapabilities: store, retrieve, delete, text search, batch and pagination."""
    async def put(self, item: MemoryItem, scope: MemoryScope) -> None:
        """Files the item under the scope's bucket by its id, replacing in place."""
    async def get(self, memory_id: str, scope: MemoryScope) -> MemoryItem | None:
        """The item under the id in the scope's bucket, or None."""
    async def get_batch(self, memory_ids: list[str], scope: MemoryScope) -> list[MemoryItem]:
        """The items found for the ids, in the order given (repeats repeated, absent ids left out)."""
    async def remove(self, memory_id: str, scope: MemoryScope) -> bool:
        """Removes the id from the scope's bucket; True when present."""
    async def text_search(self, query: str, scope: MemoryScope, limit: int = 10) -> PaginatedResult[MemoryItem]:
        """The first `limit` items whose lower-cased content contains the lower-cased query, with has_more and total."""
    async def count(self, scope: MemoryScope) -> int:
        """The number of items in the scope's bucket."""
    async def health_check(self) -> bool:
        """Always True."""
    async def close(self) -> None:
        """Empties every bucket; the adapter keeps working."""
    def _scope_key(self, scope: MemoryScope) -> tuple[str, str | None]: ...
