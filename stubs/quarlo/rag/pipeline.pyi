"""The deprecated simple RAG pipeline: DefaultRAGPipeline and its RAGResult."""
from typing import Any

from quarlo.interfaces.models import Document, IngestResult, RetrievalResult

class RAGResult:
    """The answer of the deprecated pipeline, with its hits."""
    answer: str
    sources: list[RetrievalResult]
    metadata: dict[str, Any]
    def __init__(self, answer: str, sources: list[RetrievalResult] = ..., metadata: dict[str, Any] = ...) -> None: ...

class DefaultRAGPipeline:
    """Deprecated: retrieves hits from a knowledge runtime and answers over them with an LLM provider. Use quarlo.rag.orchestrator.RAGOrchestrator."""
    def __init__(self, knowledge_runtime: Any = None, provider: Any = None, model: str = 'default') -> None: ...
    @property
    def _knowledge(self) -> Any: ...
    @property
    def _provider(self) -> Any: ...
    @property
    def _model(self) -> str: ...
    async def query(self, query: str, top_k: int = 5) -> RAGResult:
        """retrieve, then generate over the hits; the answer, the hits and query, top_k and context_length."""
    async def retrieve(self, query: str, top_k: int = 5, sources: list[str] | None = None) -> list[RetrievalResult]:
        """The knowledge runtime's hits as RetrievalResult records ([] without a knowledge runtime)."""
    async def generate(self, query: str, context: list[RetrievalResult] | None = None) -> str:
        """The provider's answer over the hits; 'No provider configured.' without a provider."""
    async def ingest(self, documents: list[Document]) -> IngestResult:
        """Hands the documents to the knowledge runtime; every failure becomes a failed IngestResult."""
