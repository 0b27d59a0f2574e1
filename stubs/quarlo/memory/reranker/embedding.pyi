from quarlo.embedding.base import EmbeddingProvider
from quarlo.memory.reranker.base import MemoryReranker
from quarlo.memory.retrieval import RetrievalResult

__all__ = ["EmbeddingReranker"]

class EmbeddingReranker(MemoryReranker):
    @property
    def _provider(self) -> EmbeddingProvider: ...
    def __init__(self, provider: EmbeddingProvider) -> None: ...
    async def rerank(self, query: str, results: list[RetrievalResult]) -> list[RetrievalResult]: ...
