"""The RAG reciprocal-rank reranker: RRFReranker."""
from quarlo.interfaces.rag.adapter import RetrievalCandidate
from quarlo.interfaces.rag.reranker import Reranker

class RRFReranker(Reranker):
    """Rescores candidates by position alone (1 / (k + position), positions from 1) in place and keeps the first top_k."""
    def __init__(self, k: int = 60) -> None: ...
    @property
    def _k(self) -> int: ...
    async def rerank(self, query: str, candidates: list[RetrievalCandidate], top_k: int) -> list[RetrievalCandidate]:
        """The first top_k candidates (the same records) with their reciprocal-rank score written in."""
