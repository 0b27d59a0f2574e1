import logging
from typing import Any

from quarlo.runtime.knowledge.contracts.models import KnowledgeChunk
from quarlo.runtime.knowledge.graph_store import GraphStore

_PROMPT: str
logger: logging.Logger

class GraphFragment:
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
    def __init__(self, provider: Any) -> None: ...
    @property
    def _provider(self) -> Any: ...
    async def extract_chunk(self, chunk: KnowledgeChunk) -> GraphFragment: ...
    async def apply(self, fragment: GraphFragment, store: GraphStore, *, tenant: str | None = None) -> None: ...
    async def extract_and_store(
        self, chunks: list[KnowledgeChunk], store: GraphStore, *, tenant: str | None = None
    ) -> int: ...

__all__ = ["GraphExtractor", "GraphFragment"]
