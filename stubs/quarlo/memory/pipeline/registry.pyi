"""Memory operations, the memory pipeline interface and the pipeline registry."""
import abc
import enum
from typing import Any

from quarlo.memory.pipeline.results import PipelineResult

class MemoryOperation(enum.StrEnum):
    """The nine memory operations; each value names the operation's events and duration labels."""

    STORE = "store"
    SEARCH = "search"
    UPDATE = "update"
    DELETE = "delete"
    ARCHIVE = "archive"
    RESTORE = "restore"
    FEEDBACK = "feedback"
    CONSOLIDATE = "consolidate"
    NAVIGATE = "navigate"

class MemoryPipeline(abc.ABC):
    """The interface of a memory pipeline: `name` (the MemoryOperation it performs) and asynchronous `execute(request)` answering a PipelineResult. Failures of the operation come back as failed results."""

    @property
    @abc.abstractmethod
    def name(self) -> MemoryOperation:
        """The MemoryOperation this pipeline performs."""
    @abc.abstractmethod
    async def execute(self, request: Any) -> PipelineResult[Any]:
        """Runs the operation for one request record and answers a PipelineResult."""

class PipelineRegistry:
    """The table from MemoryOperation to MemoryPipeline, in order of first registration. Registering again under an operation replaces its pipeline."""

    def __init__(self) -> None: ...
    def register(self, operation: MemoryOperation, pipeline: MemoryPipeline) -> None:
        """Sets the pipeline of `operation`, replacing an earlier one (which keeps its position)."""
    def get(self, operation: MemoryOperation) -> MemoryPipeline | None:
        """The pipeline registered under `operation`, or None."""
    def has(self, operation: MemoryOperation) -> bool:
        """Whether a pipeline is registered under `operation`."""
    def list(self) -> list[MemoryOperation]:
        """A new list of the registered operations, in order of first registration."""

__all__ = ["MemoryOperation", "MemoryPipeline", "PipelineRegistry"]
