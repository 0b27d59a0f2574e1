import abc
from typing import Any, Optional

class CacheProvider(abc.ABC):
    """An asynchronous key-value cache: get, set with a time-to-live, delete, exists, clear."""
    @abc.abstractmethod
    async def get(self, key: str) -> Any:
        """The value stored under `key`, or None when it is absent or expired."""
    @abc.abstractmethod
    async def set(self, key: str, value: Any, ttl: Optional[float] = None) -> None:
        """Stores `value` under `key` for `ttl` seconds (None: the cache's default)."""
    @abc.abstractmethod
    async def delete(self, key: str) -> bool:
        """Removes `key`; True when an entry was removed."""
    @abc.abstractmethod
    async def exists(self, key: str) -> bool:
        """True when a live entry is stored under `key`."""
    @abc.abstractmethod
    async def clear(self) -> None:
        """Removes every entry."""
    async def delete_prefix(self, prefix: str) -> int:
        """Removes every key that starts with `prefix` and returns how many; this default refuses with NotImplementedError."""

__all__ = ["CacheProvider"]
