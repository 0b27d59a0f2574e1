import abc
import enum
from typing import Any

class KnowledgeOperation(enum.StrEnum):
    INGEST = "ingest"
    UPDATE = "update"
    DELETE = "delete"
    REINDEX = "reindex"
    SEARCH = "search"

class PipelineResult:
    success: bool
    data: Any
    error: str | None
    latency_ms: float
    metadata: dict[str, Any]
    def __init__(self, success: bool, data: Any = None, error: str | None = None, latency_ms: float = 0.0,
                 metadata: dict[str, Any] = ...) -> None: ...
    @staticmethod
    def ok(data: Any, **kwargs: Any) -> PipelineResult: ...
    @staticmethod
    def fail(error: str, **kwargs: Any) -> PipelineResult: ...

class KnowledgePipeline(abc.ABC):
    @abc.abstractmethod
    async def execute(self, request: Any) -> PipelineResult: ...

class KnowledgePipelineRegistry:
    def __init__(self) -> None: ...
    @property
    def _pipelines(self) -> dict[Any, Any]: ...
    def register(self, operation: KnowledgeOperation | str, pipeline: Any) -> None: ...
    def get(self, operation: KnowledgeOperation | str) -> Any: ...
    def has(self, operation: KnowledgeOperation | str) -> bool: ...
    def list(self) -> list[Any]: ...

__all__ = ["KnowledgeOperation", "KnowledgePipeline", "KnowledgePipelineRegistry", "PipelineResult"]
