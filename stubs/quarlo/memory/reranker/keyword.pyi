from quarlo.memory.reranker.base import MemoryReranker
from quarlo.memory.retrieval import RetrievalResult

__all__ = ["KeywordReranker"]

class KeywordReranker(MemoryReranker):
    async def rerank(self, query: str, results: list[RetrievalResult]) -> list[RetrievalResult]: ...
