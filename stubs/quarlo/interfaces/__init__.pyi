"""Published interfaces: `LLMProvider` and the shared result models; the service interfaces live in the packages `ai` and `infrastructure`."""
from .ai.llm_provider import LLMProvider as LLMProvider
from .models import (CompletionResult as CompletionResult, Document as Document, EmbeddingResult as EmbeddingResult,
                     HealthStatus as HealthStatus, IngestResult as IngestResult, RetrievalResult as RetrievalResult,
                     SearchResult as SearchResult, ToolResult as ToolResult, Vector as Vector)

__all__ = ["LLMProvider", "CompletionResult", "Document", "EmbeddingResult", "HealthStatus", "IngestResult",
           "RetrievalResult", "SearchResult", "ToolResult", "Vector"]
