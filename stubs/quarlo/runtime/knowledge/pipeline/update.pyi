"""The update pipeline: KnowledgeUpdateRequest, KnowledgeUpdateResult and UpdatePipeline."""
from typing import Any

from quarlo.runtime.knowledge.pipeline.registry import KnowledgePipeline, PipelineResult

class KnowledgeUpdateRequest:
    """A chunk's new text and metadata, at the version the caller takes to be current."""
    chunk_id: str
    content: str
    metadata: dict[str, Any]
    version: int
    tenant: str | None
    def __init__(self, chunk_id: str, content: str, metadata: dict[str, Any], version: int,
                 tenant: str | None = None) -> None: ...

class KnowledgeUpdateResult:
    """The chunk's version after the update and the time taken."""
    chunk_id: str
    version: int
    latency_ms: float
    error: str | None
    def __init__(self, chunk_id: str, version: int, latency_ms: float, error: str | None = None) -> None: ...

class UpdatePipeline(KnowledgePipeline):
    """Replaces one chunk's text under an optimistic version check (one update at a time per tenant and chunk), records the next version, re-embeds the text, invalidates the cache and announces "knowledge.updated"."""
    def __init__(self, storage: Any, event_emitter: Any = None, embedder: Any = None,
                 cache_invalidator: Any = None) -> None: ...
    @property
    def _storage(self) -> Any: ...
    @property
    def _event_emitter(self) -> Any: ...
    @property
    def _embedder(self) -> Any: ...
    @property
    def _cache_invalidator(self) -> Any: ...
    async def execute(self, request: KnowledgeUpdateRequest) -> PipelineResult:
        """A PipelineResult with the KnowledgeUpdateResult; a failed one for a missing chunk or a version mismatch. Other errors propagate; what was written before them stays."""
    async def _reembed(self, chunk_id: str, content: str, existing: Any, tenant: str | None = None) -> None: ...

__all__ = ["KnowledgeUpdateRequest", "KnowledgeUpdateResult", "UpdatePipeline"]
