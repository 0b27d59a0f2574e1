import logging
from typing import Any

_REWRITE_TEMPERATURE: float
_REWRITE_MAX_TOKENS: int
_REWRITE_PROMPT: str
_CORRECTIVE_PROMPT: str
logger: logging.Logger

class QueryRewriter:
    def __init__(self, model: Any, provider: Any) -> None: ...
    @property
    def _model(self) -> Any: ...
    @property
    def _provider(self) -> Any: ...
    async def rewrite(self, query: str, feedback: str | None = None) -> str | None: ...
