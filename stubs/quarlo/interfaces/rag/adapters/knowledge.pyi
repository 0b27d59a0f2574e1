"""The RAG provider "knowledge": KnowledgeRetrieverAdapter and TenantUnsupportedByEngineError."""
from typing import Any

from quarlo.interfaces.rag.adapter import RetrievalCandidate, RetrievalProvider

class TenantUnsupportedByEngineError(TypeError):
    """A tenant-scoped read was asked of a knowledge engine whose rag_chunks cannot take a tenant."""

def _accepts(rag_chunks: Any, name: str) -> bool: ...

class KnowledgeRetrieverAdapter(RetrievalProvider):
    """The RAG provider "knowledge": the engine's rag_chunks, each item one candidate."""
    def __init__(self, engine: Any) -> None: ...
    @property
    def provider_id(self) -> str:
        """Always "knowledge"."""
    @property
    def _engine(self) -> Any: ...
    @property
    def _engine_accepts_tenant(self) -> bool | None: ...
    @property
    def _engine_accepts_budget(self) -> bool | None: ...
    async def retrieve(self, plan: Any) -> list[RetrievalCandidate]:
        """The engine's chunks for the plan's query (k = top_k; tenant and budget where the engine takes
        them) as candidates with source_id "knowledge" and the chunk id as document_id."""
