"""`RAGPipeline`: the interface of a retrieval-augmented generation pipeline."""
from abc import ABC as ABC, abstractmethod as abstractmethod

from ..models import Document as Document, IngestResult as IngestResult, RetrievalResult as RetrievalResult

class RAGPipeline(ABC):
    """Ingests documents, retrieves passages for a question and answers from them."""
    @abstractmethod
    async def ingest(self, documents: list[Document]) -> IngestResult:
        """Adds the documents; the run's IngestResult."""
    @abstractmethod
    async def retrieve(self, query: str, top_k: int = 5) -> list[RetrievalResult]:
        """The best `top_k` passages for `query`."""
    @abstractmethod
    async def generate(self, query: str, context: list[RetrievalResult]) -> str:
        """The answer to `query` from the passages in `context`."""
