from quarlo.runtime.knowledge.pipeline.ingest import (
    IngestPipeline as IngestPipeline,
    KnowledgeIngestRequest as KnowledgeIngestRequest,
    KnowledgeIngestResult as KnowledgeIngestResult,
)
from quarlo.runtime.knowledge.pipeline.registry import (
    KnowledgeOperation as KnowledgeOperation,
    KnowledgePipeline as KnowledgePipeline,
    KnowledgePipelineRegistry as KnowledgePipelineRegistry,
    PipelineResult as PipelineResult,
)

__all__ = ["IngestPipeline", "KnowledgeIngestRequest", "KnowledgeIngestResult", "KnowledgeOperation",
           "KnowledgePipeline", "KnowledgePipelineRegistry", "PipelineResult"]
