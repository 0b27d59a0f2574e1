"""The RAG query rewriter: QueryRewriter."""
import logging
from typing import Any

_REWRITE_TEMPERATURE: float
_REWRITE_MAX_TOKENS: int
_REWRITE_PROMPT: str
_CORRECTIVE_PROMPT: str
logger: logging.Logger

class QueryRewriter:
    """Asks an LLM provider for one new retrieval query: a plain rewrite, or a corrective query for what is still missing."""
    def __init__(self, model: Any, provider: Any) -> None: ...
    @property
    def _model(self) -> Any: ...
    @property
    def _provider(self) -> Any: ...
    async def rewrite(self, query: str, feedback: str | None = None) -> str | None:
        """The new query (one trimmed line), or None when the provider fails (logged), replies nothing or
        gives the query back. With feedback the corrective prompt is used."""
