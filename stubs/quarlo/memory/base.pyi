"""Legacy memory interfaces: a key-value Memory and the GraphMemory it carries."""
import abc
from collections.abc import Awaitable, Callable
from typing import Any

__all__ = ["Memory", "GraphMemory"]

class GraphMemory:
    """A relationship graph over memories. Both operations fail with NotImplementedError unless a subclass provides them."""
    async def traverse(self, start: str, relationship: str | None = None, depth: int = 1) -> list[Any]:
        """The records reached from `start`; not supported by this base."""
    async def create(
        self, source: str, target: str, relationship: str, properties: dict[str, Any] | None = None
    ) -> None:
        """Links `source` to `target`; not supported by this base."""

class Memory(abc.ABC):
    """A key-value memory: store, retrieve, search and delete are abstract; subscribe and aquery are optional. Each instance carries a new GraphMemory as `graph`."""
    graph: GraphMemory
    def __init__(self) -> None: ...
    @abc.abstractmethod
    async def store(self, key: str, value: Any, **kwargs: Any) -> None:
        """Stores `value` under `key`."""
    @abc.abstractmethod
    async def retrieve(self, key: str) -> Any | None:
        """The value under `key`, or None."""
    @abc.abstractmethod
    async def search(
        self, query: str | list[float] = "", limit: int = 10, filters: dict[str, Any] | None = None
    ) -> list[Any]:
        """Values matching `query`."""
    @abc.abstractmethod
    async def delete(self, key: str) -> bool:
        """Removes `key`; a truth value."""
    async def subscribe(self, channel: str, callback: Callable[[Any], Awaitable[None]]) -> None:
        """Calls `callback` for values on `channel`; not supported by this base."""
    async def aquery(self, query: str, params: dict[str, Any] | None = None) -> Any:
        """Runs a raw query; not supported by this base."""
