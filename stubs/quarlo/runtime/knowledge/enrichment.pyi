"""Chunk enrichment: LanguageDetector, EnrichedChunk, EnrichmentProvider and BasicEnrichmentProvider."""
import abc
from typing import Any

from quarlo.runtime.knowledge.contracts.models import Citation, KnowledgeChunk

MIN_CHUNKS_FOR_KEYWORDS: int

class LanguageDetector(abc.ABC):
    """Tells the language of a text."""
    @abc.abstractmethod
    def detect(self, text: str) -> str:
        """The language tag of `text`."""

class EnrichedChunk(KnowledgeChunk):
    """A KnowledgeChunk with its enrichment: language, entities, keywords, content type and embedding."""
    language: str
    entities: list[str]
    keywords: list[str]
    content_type: str
    embedding: list[float]
    def __init__(self, id: str, content: str, source_id: str, source_title: str, chunk_index: int, score: float,
                 citation: Citation | None = None, metadata: dict[str, Any] = ..., language: str = "unknown",
                 entities: list[str] = ..., keywords: list[str] = ..., content_type: str = "TEXT",
                 embedding: list[float] = ...) -> None: ...

class EnrichmentProvider(abc.ABC):
    """Turns chunks into enriched chunks: `name` and synchronous `enrich(chunks)`."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The provider's name."""
    @abc.abstractmethod
    def enrich(self, chunks: list[KnowledgeChunk]) -> list[EnrichedChunk]:
        """One EnrichedChunk per chunk, in order."""

class BasicEnrichmentProvider(EnrichmentProvider):
    """Enriches with the detector's language ("unknown" without one), up to five tf-idf keywords (batches of five chunks or more), a content type (CODE, TABLE or TEXT) and capitalised phrases as entities."""
    def __init__(self, language_detector: LanguageDetector | None = None) -> None: ...
    @property
    def _detector(self) -> LanguageDetector | None: ...
    @property
    def name(self) -> str:
        """"basic"."""
    def enrich(self, chunks: list[KnowledgeChunk]) -> list[EnrichedChunk]:
        """One EnrichedChunk per chunk, in input order."""
    def _enrich_one(self, chunk: KnowledgeChunk, tokens: list[str], idf: dict[str, float] | None) -> EnrichedChunk: ...
    def _extract_keywords(self, tokens: list[str], idf: dict[str, float] | None, top_n: int = 5) -> list[str]: ...
    def _detect_content_type(self, text: str) -> str: ...
    def _extract_entities(self, text: str) -> list[str]: ...

__all__ = ["BasicEnrichmentProvider", "EnrichedChunk", "EnrichmentProvider", "LanguageDetector",
           "MIN_CHUNKS_FOR_KEYWORDS"]
