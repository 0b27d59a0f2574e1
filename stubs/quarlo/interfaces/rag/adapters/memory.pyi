"""The RAG provider "memory": MemoryRetrieverAdapter."""
from typing import Any

from quarlo.interfaces.rag.adapter import RetrievalCandidate, RetrievalProvider

class MemoryRetrieverAdapter(RetrievalProvider):
    """The RAG provider "memory": the memory service's search, each hit one candidate."""
    def __init__(self, memory_service: Any) -> None: ...
    @property
    def provider_id(self) -> str:
        """Always "memory"."""
    @property
    def _memory_service(self) -> Any: ...
    async def retrieve(self, plan: Any) -> list[RetrievalCandidate]:
        """The service's hits for the plan's query (limit = top_k, tenant when the plan has one) as
        candidates with source_id "memory" and the hit's key as document_id."""
