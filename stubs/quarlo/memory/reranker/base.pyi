"""The memory reranker interface."""
import abc

from quarlo.memory.retrieval import RetrievalResult

__all__ = ["MemoryReranker"]

class MemoryReranker(abc.ABC):
    """Reorders memory search hits: rerank(query, results) gives every hit a new score and breakdown in place and returns the same list, sorted stably by descending score, the older record first among equal scores."""
    @abc.abstractmethod
    async def rerank(self, query: str, results: list[RetrievalResult]) -> list[RetrievalResult]:
        """The hits `results` (a list of RetrievalResult) reranked for the query text `query`."""
