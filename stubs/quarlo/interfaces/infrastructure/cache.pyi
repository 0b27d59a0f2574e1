"""`Cache`: the interface of a key-value cache service."""
from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any, Optional

class Cache(ABC):
    """A key-value cache with an optional time-to-live per entry."""
    @abstractmethod
    async def get(self, key: str) -> Optional[Any]:
        """The value cached under `key`, or None."""
    @abstractmethod
    async def set(self, key: str, value: Any, ttl: Optional[int] = None) -> None:
        """Caches `value` under `key`."""
    @abstractmethod
    async def delete(self, key: str) -> bool:
        """Removes the entry under `key`."""
    @abstractmethod
    async def exists(self, key: str) -> bool:
        """Whether an entry is cached under `key`."""
