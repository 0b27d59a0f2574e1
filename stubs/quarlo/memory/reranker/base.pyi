import abc

from quarlo.memory.retrieval import RetrievalResult

__all__ = ["MemoryReranker"]

class MemoryReranker(abc.ABC):
    @abc.abstractmethod
    async def rerank(self, query: str, results: list[RetrievalResult]) -> list[RetrievalResult]: ...
