"""The embedding reranker: cosine similarity of the query's embedding with each hit's stored one."""
from quarlo.embedding.base import EmbeddingProvider
from quarlo.memory.reranker.base import MemoryReranker
from quarlo.memory.retrieval import RetrievalResult

__all__ = ["EmbeddingReranker"]

class EmbeddingReranker(MemoryReranker):
    """Reranks hits by the cosine similarity of the query's embedding (one request per call) with each hit record's stored embedding; a hit without one scores 0.0."""
    @property
    def _provider(self) -> EmbeddingProvider: ...
    def __init__(self, provider: EmbeddingProvider) -> None: ...
    async def rerank(self, query: str, results: list[RetrievalResult]) -> list[RetrievalResult]:
        """Embeds the query once, sets every hit's score (= embedding = total) to its similarity, and sorts the list in place. An embedder failure reaches the caller before any hit changes."""
