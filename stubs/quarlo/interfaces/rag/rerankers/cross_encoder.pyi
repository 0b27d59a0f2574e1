"""The RAG cross-encoder reranker: CrossEncoderReranker."""
from typing import Any

from quarlo.interfaces.rag.adapter import RetrievalCandidate
from quarlo.interfaces.rag.reranker import Reranker

_CROSS_ENCODER_AVAILABLE: bool | None

def _load_cross_encoder(model_name: str) -> Any | None: ...

class CrossEncoderReranker(Reranker):
    """Rescores candidates with a cross-encoder model (given or loaded), else by keyword overlap; returns copies carrying the new score."""
    def __init__(self, model_name: str = "cross-encoder/ms-marco-MiniLM-L-6-v2", *, model: Any | None = None) -> None: ...
    @property
    def name(self) -> str:
        """Always "cross_encoder"."""
    @property
    def uses_fallback(self) -> bool:
        """True when no model is in use (keyword overlap scores)."""
    @property
    def _model_name(self) -> str: ...
    @property
    def _model(self) -> Any | None: ...
    @staticmethod
    def _keyword_score(query: str, content: str) -> float: ...
    async def rerank(self, query: str, candidates: list[RetrievalCandidate], top_k: int) -> list[RetrievalCandidate]:
        """Scores every candidate (one predict call on a worker thread, or keyword overlap), sorts by the
        new score (stable) and returns the first top_k as copies carrying it."""
