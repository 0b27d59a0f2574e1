"""Memory operation pipelines: operations, the registry, requests, results and the write pipelines."""
from quarlo.memory.pipeline.archive import ArchivePipeline as ArchivePipeline
from quarlo.memory.pipeline.delete import DeletePipeline as DeletePipeline
from quarlo.memory.pipeline.feedback import FeedbackPipeline as FeedbackPipeline
from quarlo.memory.pipeline.registry import (
    MemoryOperation as MemoryOperation,
    MemoryPipeline as MemoryPipeline,
    PipelineRegistry as PipelineRegistry,
)
from quarlo.memory.pipeline.requests import (
    ArchiveRequest as ArchiveRequest,
    DeleteRequest as DeleteRequest,
    FeedbackRequest as FeedbackRequest,
    PipelineRequest as PipelineRequest,
    RestoreRequest as RestoreRequest,
    SearchRequest as SearchRequest,
    StoreRequest as StoreRequest,
    UpdateRequest as UpdateRequest,
)
from quarlo.memory.pipeline.results import PipelineResult as PipelineResult

__all__ = [
    "ArchiveRequest", "DeletePipeline", "DeleteRequest", "FeedbackPipeline", "FeedbackRequest", "MemoryOperation",
    "MemoryPipeline", "PipelineRegistry", "PipelineRequest", "PipelineResult", "RestoreRequest", "SearchRequest",
    "StoreRequest", "UpdateRequest",
]
