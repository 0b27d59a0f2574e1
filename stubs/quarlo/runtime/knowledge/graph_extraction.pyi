"""Graph extraction: a model reads each chunk's entities and relations, which are written into a
GraphStore under one tenant."""
import logging
from typing import Any

from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk
from quarlo.runtime.knowledge.graph_store import GraphStore

_PROMPT: str
logger: logging.Logger

class GraphFragment:
    """What one chunk yields: (name, type) entities, (source, target, type) relations and
    (name, chunk id) memberships, in the reply's order."""
    entities: list[tuple[str, str]]
    relations: list[tuple[str, str, str]]
    memberships: list[tuple[str, str]]
    def __init__(
        self,
        entities: list[tuple[str, str]] = ...,
        relations: list[tuple[str, str, str]] = ...,
        memberships: list[tuple[str, str]] = ...,
    ) -> None: ...

class GraphExtractor:
    """Extracts entities and relations from chunks with a model (one call per chunk) and writes
    them into a graph store."""
    def __init__(self, provider: Any) -> None: ...
    @property
    def _provider(self) -> Any: ...
    async def extract_chunk(self, chunk: KnowledgeChunk) -> GraphFragment:
        """The chunk's GraphFragment from one model call; an empty fragment when the call fails (logged)
        or the reply is not a JSON object."""
    async def apply(self, fragment: GraphFragment, store: GraphStore, *, tenant: str | None = None) -> None:
        """Writes the fragment: entities, then memberships, then relations, one awaited store call at a time."""
    async def extract_and_store(
        self, chunks: list[KnowledgeChunk], store: GraphStore, *, tenant: str | None = None
    ) -> int:
        """Extracts and applies each chunk in order; returns the number of chunks that yielded entities."""

__all__ = ["GraphExtractor", "GraphFragment"]
