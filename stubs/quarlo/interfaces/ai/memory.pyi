"""`MemoryBackend`: DEPRECATED key-value memory interface; implement quarlo.memory.backend.MemoryBackend."""
from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any, Optional

class MemoryBackend(ABC):
    """DEPRECATED key-value memory (store, retrieve, search, delete). Deriving from it issues a DeprecationWarning; implement quarlo.memory.backend.MemoryBackend instead."""
    def __init_subclass__(cls, **kwargs: Any) -> None: ...
    @abstractmethod
    async def store(self, key: str, value: Any, **kwargs: Any) -> None:
        """Stores `value` under `key`."""
    @abstractmethod
    async def retrieve(self, key: str) -> Optional[Any]:
        """The value stored under `key`, or None."""
    @abstractmethod
    async def search(self, query: str, limit: int = 10) -> list[Any]:
        """Up to `limit` matching values."""
    @abstractmethod
    async def delete(self, key: str) -> bool:
        """Removes `key`; whether something was removed."""
