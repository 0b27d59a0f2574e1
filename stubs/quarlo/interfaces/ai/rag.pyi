from abc import ABC as ABC, abstractmethod as abstractmethod

from ..models import Document as Document, IngestResult as IngestResult, RetrievalResult as RetrievalResult

class RAGPipeline(ABC):
    @abstractmethod
    async def ingest(self, documents: list[Document]) -> IngestResult: ...
    @abstractmethod
    async def retrieve(self, query: str, top_k: int = 5) -> list[RetrievalResult]: ...
    @abstractmethod
    async def generate(self, query: str, context: list[RetrievalResult]) -> str: ...
