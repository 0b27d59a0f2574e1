"""The document processing pipeline offered to applications: DocumentProcessingPipeline, its seven stage
interfaces and the records Document and ProcessedChunk."""
import abc
from typing import Any

class Document:
    """One loaded document as it passes through the document stages."""
    content: str
    metadata: dict[str, Any]
    source_type: str
    format: str
    def __init__(
        self, content: str, metadata: dict[str, Any] = ..., source_type: str = "text", format: str = "plain"
    ) -> None: ...

class ProcessedChunk:
    """One chunk as it passes through chunking, enrichment, embedding and persistence."""
    content: str
    embedding: list[float]
    metadata: dict[str, Any]
    source_id: str
    chunk_index: int
    def __init__(
        self,
        content: str,
        embedding: list[float] = ...,
        metadata: dict[str, Any] = ...,
        source_id: str = "",
        chunk_index: int = 0,
    ) -> None: ...

class DocumentLoader(abc.ABC):
    """Loads documents from a source."""
    @abc.abstractmethod
    async def load(self, source: Any, config: dict[str, Any] | None = None) -> list[Document]:
        """The documents of `source`."""

class TextNormalizer(abc.ABC):
    """Rewrites a document's text."""
    @abc.abstractmethod
    async def normalize(self, document: Document) -> Document:
        """The normalised document."""

class TextCleaner(abc.ABC):
    """Cleans a document's text."""
    @abc.abstractmethod
    async def clean(self, document: Document) -> Document:
        """The cleaned document."""

class DocumentChunker(abc.ABC):
    """Cuts a document into chunks."""
    @abc.abstractmethod
    async def chunk(self, document: Document, config: dict[str, Any] | None = None) -> list[ProcessedChunk]:
        """The chunks of `document`."""

class ChunkEnricher(abc.ABC):
    """Rewrites the chunk list."""
    @abc.abstractmethod
    async def enrich(self, chunks: list[ProcessedChunk]) -> list[ProcessedChunk]:
        """The enriched chunks."""

class ChunkEmbedder(abc.ABC):
    """Embeds the chunks."""
    @abc.abstractmethod
    async def embed(self, chunks: list[ProcessedChunk]) -> list[ProcessedChunk]:
        """The embedded chunks."""

class ChunkPersister(abc.ABC):
    """Stores the chunks."""
    @abc.abstractmethod
    async def persist(self, chunks: list[ProcessedChunk], source_id: str) -> list[str]:
        """The persister's strings (for example the stored ids)."""

class DocumentProcessingPipeline:
    """Runs a source through the registered loaders, normalisers, cleaners, chunker, enrichers, embedder and persister, in that order, awaiting each; catches nothing."""
    def __init__(self) -> None: ...
    @property
    def _loaders(self) -> list[DocumentLoader]: ...
    @property
    def _normalizers(self) -> list[TextNormalizer]: ...
    @property
    def _cleaners(self) -> list[TextCleaner]: ...
    @property
    def _chunker(self) -> DocumentChunker | None: ...
    @property
    def _enrichers(self) -> list[ChunkEnricher]: ...
    @property
    def _embedder(self) -> ChunkEmbedder | None: ...
    @property
    def _persister(self) -> ChunkPersister | None: ...
    def add_loader(self, loader: DocumentLoader) -> DocumentProcessingPipeline:
        """Appends a loader; returns the pipeline."""
    def add_normalizer(self, normalizer: TextNormalizer) -> DocumentProcessingPipeline:
        """Appends a normaliser; returns the pipeline."""
    def add_cleaner(self, cleaner: TextCleaner) -> DocumentProcessingPipeline:
        """Appends a cleaner; returns the pipeline."""
    def set_chunker(self, chunker: DocumentChunker | None) -> DocumentProcessingPipeline:
        """Sets (None: clears) the chunker; returns the pipeline."""
    def add_enricher(self, enricher: ChunkEnricher) -> DocumentProcessingPipeline:
        """Appends an enricher; returns the pipeline."""
    def set_embedder(self, embedder: ChunkEmbedder | None) -> DocumentProcessingPipeline:
        """Sets (None: clears) the embedder; returns the pipeline."""
    def set_persister(self, persister: ChunkPersister | None) -> DocumentProcessingPipeline:
        """Sets (None: clears) the persister; returns the pipeline."""
    async def process(self, source: Any, source_id: str, config: dict[str, Any] | None = None) -> list[str]:
        """Loads, normalises, cleans, chunks, enriches, embeds and persists; the persister's result, or [] without a persister."""

__all__ = ["ChunkEmbedder", "ChunkEnricher", "ChunkPersister", "Document", "DocumentChunker", "DocumentLoader",
           "DocumentProcessingPipeline", "ProcessedChunk", "TextCleaner", "TextNormalizer"]
