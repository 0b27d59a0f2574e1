"""The knowledge reranker "cross_encoder": a cross-encoder model when one loads, else keyword overlap."""
from typing import Any

from quarlo.runtime.knowledge.contracts.models import RetrievalCandidate
from quarlo.runtime.knowledge.interfaces import Reranker

_CROSS_ENCODER_AVAILABLE: bool | None

def _load_cross_encoder_cls() -> Any | None: ...

class CrossEncoderReranker(Reranker):
    """The reranker "cross_encoder": rescores candidates against the query with a cross-encoder model (injected, or loaded by name), else by keyword overlap."""
    def __init__(self, model_name: str = "cross-encoder/ms-marco-MiniLM-L-6-v2", *, model: Any | None = None) -> None: ...
    @property
    def name(self) -> str:
        """Always "cross_encoder"."""
    @property
    def _model_name(self) -> str: ...
    @property
    def _model(self) -> Any | None: ...
    @staticmethod
    def _keyword_score(query: str, content: str) -> float: ...
    async def rerank(self, query: str, candidates: list[RetrievalCandidate], top_k: int) -> list[RetrievalCandidate]:
        """Scores every candidate (one predict call over [query, content] pairs on a worker thread, or
        keyword overlap), sorts by the new score (stable) and returns the best `top_k` as copies whose
        score and chunk score are the new score."""
