"""Recomputing the embeddings of stored memory records."""
import logging
from typing import Any

__all__ = ["EmbeddingReindexer"]

logger: logging.Logger

class EmbeddingReindexer:
    """Recomputes the vectors of a tenant's live (not archived, not deleted) records with one embedder batch call and stores each on a re-read copy. A record whose text changed meanwhile (stale) or whose new vector has zero norm (degenerate) is left as it is and reported in one warning each. An embedder that returns a different number of vectors than texts fails the run before anything is written."""
    def __init__(self, read_repo: Any, write_repo: Any, embedder: Any) -> None: ...
    async def reindex(self, tenant: str, *, only_missing: bool = True) -> int:
        """Re-embeds the tenant's records (only those without a vector unless `only_missing` is false) and returns how many new vectors were stored."""
