"""The LLM reranker: a chat model judges each hit's relevance from 0.0 to 1.0."""
import logging
import re
from typing import Any

from quarlo.memory.reranker.base import MemoryReranker
from quarlo.memory.retrieval import RetrievalResult

__all__ = ["LLMReranker"]

_SCORE_PATTERN: re.Pattern[str]
logger: logging.Logger

def _parse_score(response: str) -> float: ...

class LLMReranker(MemoryReranker):
    """Reranks hits by a chat model's relevance judgement, one request per hit in sequence (temperature 0.0, max_tokens 1024). A failed or unreadable judgement scores 0.0 with a warning naming the record id."""
    @property
    def _provider(self) -> Any: ...
    def __init__(self, provider: Any) -> None: ...
    async def _score_entry(self, query: str, result: RetrievalResult) -> float: ...
    async def rerank(self, query: str, results: list[RetrievalResult]) -> list[RetrievalResult]:
        """Judges every hit in list order (score = llm = total) and sorts the list in place."""
