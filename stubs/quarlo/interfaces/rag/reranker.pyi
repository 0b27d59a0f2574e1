"""The RAG reranker contract: Reranker."""
import abc

from quarlo.interfaces.rag.adapter import RetrievalCandidate

class Reranker(abc.ABC):
    """Reorders RAG candidates for a query and cuts them."""
    @abc.abstractmethod
    async def rerank(self, query: str, candidates: list[RetrievalCandidate], top_k: int) -> list[RetrievalCandidate]:
        """The first `top_k` candidates in the reranker's order, most relevant first."""
