"""CommunityReporter: model-written reports of the knowledge graph's communities."""
import logging
from typing import Any

from quarlo.runtime.knowledge.community.store import Community, CommunityReport, CommunityStore

_MAX_TEXT_CHARS: int
_LEAF_PROMPT: str
_ROLLUP_PROMPT: str
logger: logging.Logger

class CommunityReporter:
    """Writes one report per community with a model, lowest level first: leaf communities from
    their entities, relations and chunk excerpts, parents from their children's reports.
    `chunk_lookup` is an async callable (chunk_id, *, tenant) giving the chunk or None (a
    content store's `get`); it supplies the excerpts of the chunks a community's entities
    appear in. The communities come from LouvainCommunityDetector.detect over the graph
    store's export_edges and entity_ids, turned into Community records by the caller."""
    def __init__(self, provider: Any, graph_store: Any, chunk_lookup: Any) -> None: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def _graph(self) -> Any: ...
    @property
    def _chunk_lookup(self) -> Any: ...
    async def generate(
        self, communities: list[Community], store: CommunityStore, *, tenant: str | None = None
    ) -> None:
        """Writes and files one report per community, in ascending level order."""
    async def _one(self, comm: Community, store: CommunityStore, tenant: str | None) -> CommunityReport: ...
    async def _leaf_prompt(self, comm: Community, tenant: str | None) -> str: ...
    async def _rollup_prompt(self, comm: Community, store: CommunityStore, tenant: str | None) -> str: ...
    async def _resolve_chunk(self, chunk_id: str, tenant: str | None) -> Any: ...
    def _fallback_title(self, comm: Community) -> str: ...

__all__ = ["CommunityReporter"]
