from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any, Optional

from ..models import SearchResult as SearchResult, Vector as Vector

class VectorStore(ABC):
    @abstractmethod
    async def upsert(self, collection: str, vectors: list[Vector]) -> None: ...
    @abstractmethod
    async def search(self, collection: str, query: list[float], limit: int = 10,
                     filter: Optional[dict[str, Any]] = None) -> list[SearchResult]: ...
    @abstractmethod
    async def delete(self, collection: str, ids: list[str]) -> None: ...
