"""The RAG keyword reranker: KeywordReranker."""
from quarlo.interfaces.rag.adapter import RetrievalCandidate
from quarlo.interfaces.rag.reranker import Reranker

class KeywordReranker(Reranker):
    """Orders candidates by the IDF-weighted share of the query's words their content holds (IDF over the candidates), then by their own score; returns the records unchanged."""
    def __init__(self) -> None: ...
    async def rerank(self, query: str, candidates: list[RetrievalCandidate], top_k: int) -> list[RetrievalCandidate]:
        """The first top_k candidates by keyword overlap, then score (stable); the same records."""
    def _tokenize(self, text: str) -> list[str]: ...
