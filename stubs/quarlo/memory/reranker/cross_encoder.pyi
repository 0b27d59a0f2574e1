"""The cross-encoder reranker (optional runtime: sentence-transformers), falling back to keywords."""
import logging
from typing import Any, Callable

from quarlo.memory.reranker.base import MemoryReranker
from quarlo.memory.reranker.keyword import KeywordReranker
from quarlo.memory.retrieval import RetrievalResult

__all__ = ["CrossEncoderReranker"]

_CROSS_ENCODER_AVAILABLE: bool | None
logger: logging.Logger

load_optional_model: Callable[..., Any]
def _load_cross_encoder_cls() -> type | None: ...

class CrossEncoderReranker(MemoryReranker):
    """Reranks hits by a local cross-encoder model's relevance value for each (query, content) pair, used as returned. Without the runtime or the model every call goes to a KeywordReranker."""
    @property
    def _model_name(self) -> str: ...
    @property
    def _model(self) -> Any | None: ...
    @property
    def _fallback(self) -> KeywordReranker | None: ...
    def __init__(self, model_name: str = "cross-encoder/ms-marco-MiniLM-L-6-v2") -> None: ...
    async def rerank(self, query: str, results: list[RetrievalResult]) -> list[RetrievalResult]:
        """Scores every hit in one predict call on a worker thread (score = llm = total = the value) and sorts the list in place; the fallback's answer when no model is loaded."""
