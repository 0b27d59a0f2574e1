"""The knowledge pipeline contract: KnowledgeOperation, PipelineResult, KnowledgePipeline and the registry."""
import abc
import enum
from typing import Any

class KnowledgeOperation(enum.StrEnum):
    """The knowledge operations a pipeline serves; members are their text."""
    INGEST = "ingest"
    UPDATE = "update"
    DELETE = "delete"
    REINDEX = "reindex"
    SEARCH = "search"

class PipelineResult:
    """The result of one knowledge pipeline run. The factories ok and fail put every further named value into `metadata`, in order; `latency_ms` stays 0.0."""
    success: bool
    data: Any
    error: str | None
    latency_ms: float
    metadata: dict[str, Any]
    def __init__(self, success: bool, data: Any = None, error: str | None = None, latency_ms: float = 0.0,
                 metadata: dict[str, Any] = ...) -> None: ...
    @staticmethod
    def ok(data: Any, **kwargs: Any) -> PipelineResult:
        """A successful result holding `data`; every further named value becomes a metadata entry."""
    @staticmethod
    def fail(error: str, **kwargs: Any) -> PipelineResult:
        """A failed result with the error text; every further named value becomes a metadata entry."""

class KnowledgePipeline(abc.ABC):
    """A knowledge pipeline: `async execute(request)` returns a PipelineResult."""
    @abc.abstractmethod
    async def execute(self, request: Any) -> PipelineResult:
        """Runs the operation for `request`."""

class KnowledgePipelineRegistry:
    """The pipeline of each knowledge operation, in order of first registration."""
    def __init__(self) -> None: ...
    @property
    def _pipelines(self) -> dict[Any, Any]: ...
    def register(self, operation: KnowledgeOperation | str, pipeline: Any) -> None:
        """Files `pipeline` under `operation`, replacing an earlier one in its place."""
    def get(self, operation: KnowledgeOperation | str) -> Any:
        """The pipeline of `operation`, or None."""
    def has(self, operation: KnowledgeOperation | str) -> bool:
        """Whether a pipeline is filed under `operation`."""
    def list(self) -> list[Any]:
        """A new list of the operations with a pipeline, in order of first registration."""

__all__ = ["KnowledgeOperation", "KnowledgePipeline", "KnowledgePipelineRegistry", "PipelineResult"]
