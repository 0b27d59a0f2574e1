from typing import Any

from quarlo.runtime.knowledge.pipeline.registry import KnowledgePipeline, PipelineResult

class KnowledgeUpdateRequest:
    chunk_id: str
    content: str
    metadata: dict[str, Any]
    version: int
    tenant: str | None
    def __init__(self, chunk_id: str, content: str, metadata: dict[str, Any], version: int,
                 tenant: str | None = None) -> None: ...

class KnowledgeUpdateResult:
    chunk_id: str
    version: int
    latency_ms: float
    error: str | None
    def __init__(self, chunk_id: str, version: int, latency_ms: float, error: str | None = None) -> None: ...

class UpdatePipeline(KnowledgePipeline):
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
    async def execute(self, request: KnowledgeUpdateRequest) -> PipelineResult: ...
    async def _reembed(self, chunk_id: str, content: str, existing: Any, tenant: str | None = None) -> None: ...

__all__ = ["KnowledgeUpdateRequest", "KnowledgeUpdateResult", "UpdatePipeline"]
