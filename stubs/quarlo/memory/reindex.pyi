import logging
from typing import Any

__all__ = ["EmbeddingReindexer"]

logger: logging.Logger

class EmbeddingReindexer:
    def __init__(self, read_repo: Any, write_repo: Any, embedder: Any) -> None: ...
    async def reindex(self, tenant: str, *, only_missing: bool = True) -> int: ...
