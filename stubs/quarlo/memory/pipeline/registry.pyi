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
    """A memory pipeline: the operation it performs and `execute(request)` answering a PipelineResult."""

    @property
    @abc.abstractmethod
    def name(self) -> MemoryOperation: ...
    @abc.abstractmethod
    async def execute(self, request: Any) -> PipelineResult[Any]: ...

class PipelineRegistry:
    """The table from MemoryOperation to MemoryPipeline, in order of first registration."""

    def __init__(self) -> None: ...
    def register(self, operation: MemoryOperation, pipeline: MemoryPipeline) -> None: ...
    def get(self, operation: MemoryOperation) -> MemoryPipeline | None: ...
    def has(self, operation: MemoryOperation) -> bool: ...
    def list(self) -> list[MemoryOperation]: ...

__all__ = ["MemoryOperation", "MemoryPipeline", "PipelineRegistry"]
