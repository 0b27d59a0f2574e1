"""`Storage`: the interface of a key-value store for bytes."""
from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any, Optional

class Storage(ABC):
    """Bytes stored by key, with optional metadata."""
    @abstractmethod
    async def put(self, key: str, data: bytes, metadata: Optional[dict[str, Any]] = None) -> None:
        """Stores `data` under `key`."""
    @abstractmethod
    async def get(self, key: str) -> Optional[bytes]:
        """The bytes stored under `key`, or None."""
    @abstractmethod
    async def delete(self, key: str) -> bool:
        """Removes what is stored under `key`."""
    @abstractmethod
    async def list(self, prefix: str) -> list[str]:
        """The keys that begin with `prefix`."""
