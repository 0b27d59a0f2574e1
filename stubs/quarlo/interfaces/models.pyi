"""Value records of the published interfaces: completions, embeddings, search hits, vectors, documents, retrieved passages and ingest summaries."""
from typing import Any, ClassVar, Optional

from ..core.types import ToolResult as ToolResult
from ..plugins.lifecycle import HealthStatus as HealthStatus

class CompletionResult:
    """The outcome of one text completion."""
    model_fields: ClassVar[tuple[str, ...]]
    text: str
    model: str
    tokens_input: int
    tokens_output: int
    finish_reason: Optional[str]
    def __init__(self, *, text: str, model: str = "", tokens_input: int = 0, tokens_output: int = 0,
                 finish_reason: Optional[str] = None, **ignored: Any) -> None: ...
    def model_dump(self) -> dict[str, Any]:
        """The fields as a new dict, in declaration order."""

class EmbeddingResult:
    """One embedding."""
    model_fields: ClassVar[tuple[str, ...]]
    vector: list[float]
    model: str
    tokens: int
    def __init__(self, *, vector: list[float], model: str = "", tokens: int = 0, **ignored: Any) -> None: ...
    def model_dump(self) -> dict[str, Any]:
        """The fields as a new dict, in declaration order."""

class SearchResult:
    """One hit of a search."""
    model_fields: ClassVar[tuple[str, ...]]
    id: str
    score: float
    metadata: dict[str, Any]
    def __init__(self, *, id: str, score: float, metadata: dict[str, Any] = ..., **ignored: Any) -> None: ...
    def model_dump(self) -> dict[str, Any]:
        """The fields as a new dict, in declaration order."""

class Vector:
    """One vector to store."""
    model_fields: ClassVar[tuple[str, ...]]
    id: str
    values: list[float]
    metadata: dict[str, Any]
    def __init__(self, *, id: str, values: list[float], metadata: dict[str, Any] = ..., **ignored: Any) -> None: ...
    def model_dump(self) -> dict[str, Any]:
        """The fields as a new dict, in declaration order."""

class Document:
    """One document to ingest."""
    model_fields: ClassVar[tuple[str, ...]]
    id: str
    content: str
    metadata: dict[str, Any]
    def __init__(self, *, id: str, content: str, metadata: dict[str, Any] = ..., **ignored: Any) -> None: ...
    def model_dump(self) -> dict[str, Any]:
        """The fields as a new dict, in declaration order."""

class RetrievalResult:
    """One retrieved passage."""
    model_fields: ClassVar[tuple[str, ...]]
    content: str
    score: float
    document_id: Optional[str]
    metadata: dict[str, Any]
    def __init__(self, *, content: str, score: float, document_id: Optional[str] = None,
                 metadata: dict[str, Any] = ..., **ignored: Any) -> None: ...
    def model_dump(self) -> dict[str, Any]:
        """The fields as a new dict, in declaration order."""

class IngestResult:
    """The summary of one ingest run."""
    model_fields: ClassVar[tuple[str, ...]]
    documents_added: int
    documents_failed: int
    errors: list[str]
    def __init__(self, *, documents_added: int = 0, documents_failed: int = 0, errors: list[str] = ...,
                 **ignored: Any) -> None: ...
    def model_dump(self) -> dict[str, Any]:
        """The fields as a new dict, in declaration order."""

__all__ = ["CompletionResult", "Document", "EmbeddingResult", "HealthStatus", "IngestResult", "RetrievalResult",
           "SearchResult", "ToolResult", "Vector"]
