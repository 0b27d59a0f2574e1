import abc

from quarlo.interfaces.rag.adapter import RetrievalCandidate

class Reranker(abc.ABC):
    @abc.abstractmethod
    async def rerank(self, query: str, candidates: list[RetrievalCandidate], top_k: int) -> list[RetrievalCandidate]: ...
