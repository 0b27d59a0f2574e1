import abc
from typing import Any

from quarlo.runtime.knowledge.contracts.models import Citation, KnowledgeChunk

MIN_CHUNKS_FOR_KEYWORDS: int

class LanguageDetector(abc.ABC):
    @abc.abstractmethod
    def detect(self, text: str) -> str: ...

class EnrichedChunk(KnowledgeChunk):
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
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    def enrich(self, chunks: list[KnowledgeChunk]) -> list[EnrichedChunk]: ...

class BasicEnrichmentProvider(EnrichmentProvider):
    def __init__(self, language_detector: LanguageDetector | None = None) -> None: ...
    @property
    def _detector(self) -> LanguageDetector | None: ...
    @property
    def name(self) -> str: ...
    def enrich(self, chunks: list[KnowledgeChunk]) -> list[EnrichedChunk]: ...
    def _enrich_one(self, chunk: KnowledgeChunk, tokens: list[str], idf: dict[str, float] | None) -> EnrichedChunk: ...
    def _extract_keywords(self, tokens: list[str], idf: dict[str, float] | None, top_n: int = 5) -> list[str]: ...
    def _detect_content_type(self, text: str) -> str: ...
    def _extract_entities(self, text: str) -> list[str]: ...

__all__ = ["BasicEnrichmentProvider", "EnrichedChunk", "EnrichmentProvider", "LanguageDetector",
           "MIN_CHUNKS_FOR_KEYWORDS"]
