from .ai.llm_provider import LLMProvider as LLMProvider
from .models import (CompletionResult as CompletionResult, Document as Document, EmbeddingResult as EmbeddingResult,
                     HealthStatus as HealthStatus, IngestResult as IngestResult, RetrievalResult as RetrievalResult,
                     SearchResult as SearchResult, ToolResult as ToolResult, Vector as Vector)

__all__ = ["LLMProvider", "CompletionResult", "Document", "EmbeddingResult", "HealthStatus", "IngestResult",
           "RetrievalResult", "SearchResult", "ToolResult", "Vector"]
