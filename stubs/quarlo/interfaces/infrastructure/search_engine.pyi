"""`SearchEngine`: the interface of a document search service."""
from abc import ABC as ABC, abstractmethod as abstractmethod
from typing import Any

from ..models import SearchResult as SearchResult

class SearchEngine(ABC):
    """Named document indexes searched by text."""
    @abstractmethod
    async def index(self, index: str, documents: list[dict[str, Any]]) -> None:
        """Adds `documents` to `index`."""
    @abstractmethod
    async def search(self, index: str, query: str, limit: int = 10, **filters: Any) -> list[SearchResult]:
        """At most `limit` SearchResult hits for `query`; every further keyword argument is a filter."""
