"""`VectorStore`: the interface of a vector store searched by a query vector."""
from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any, Optional

from ..models import SearchResult as SearchResult, Vector as Vector

class VectorStore(ABC):
    """Named collections of vectors, searched by a query vector."""
    @abstractmethod
    async def upsert(self, collection: str, vectors: list[Vector]) -> None:
        """Inserts or replaces `vectors`."""
    @abstractmethod
    async def search(self, collection: str, query: list[float], limit: int = 10,
                     filter: Optional[dict[str, Any]] = None) -> list[SearchResult]:
        """At most `limit` SearchResult hits for the query vector."""
    @abstractmethod
    async def delete(self, collection: str, ids: list[str]) -> None:
        """Removes the vectors with these ids."""
