"""The RAG result cache: RAGCacheIntegration."""
import logging
from typing import Any, Awaitable, Callable

logger: logging.Logger

class RAGCacheIntegration:
    """Returns a retrieval result stored earlier for the same query, top_k, policy and tenant, or runs the retrieval and stores its result with a time to live."""
    def __init__(self, cache_provider: Any = None, ttl_seconds: int = 300) -> None: ...
    @property
    def _cache(self) -> Any: ...
    @property
    def _ttl(self) -> int: ...
    async def get_or_retrieve(self, query: str, retrieve_fn: Callable[[], Awaitable[Any]], top_k: int = 5,
                              policy_hash: str | None = None, tenant: str | None = None) -> Any:
        """The stored result for the key, or the result of awaiting retrieve_fn() (stored on every miss).
        Read and write failures are logged and fall back to retrieval; retrieval errors propagate."""
    def _make_key(self, query: str, top_k: int, policy_hash: str | None, tenant: str | None = None) -> str: ...
