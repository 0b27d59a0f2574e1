"""The knowledge pipelines (ingest, update, delete, reindex, search) and their contract."""
from quarlo.runtime.knowledge.pipeline.delete import (
    DeletePipeline as DeletePipeline,
    KnowledgeDeleteRequest as KnowledgeDeleteRequest,
    KnowledgeDeleteResult as KnowledgeDeleteResult,
)
from quarlo.runtime.knowledge.pipeline.ingest import (
    IngestPipeline as IngestPipeline,
    KnowledgeIngestRequest as KnowledgeIngestRequest,
    KnowledgeIngestResult as KnowledgeIngestResult,
)
from quarlo.runtime.knowledge.pipeline.reindex import (
    KnowledgeReindexRequest as KnowledgeReindexRequest,
    KnowledgeReindexResult as KnowledgeReindexResult,
    ReindexPipeline as ReindexPipeline,
)
from quarlo.runtime.knowledge.pipeline.registry import (
    KnowledgeOperation as KnowledgeOperation,
    KnowledgePipeline as KnowledgePipeline,
    KnowledgePipelineRegistry as KnowledgePipelineRegistry,
    PipelineResult as PipelineResult,
)
from quarlo.runtime.knowledge.pipeline.search import (
    KnowledgeSearchRequest as KnowledgeSearchRequest,
    KnowledgeSearchResult as KnowledgeSearchResult,
    SearchPipeline as SearchPipeline,
)
from quarlo.runtime.knowledge.pipeline.update import (
    KnowledgeUpdateRequest as KnowledgeUpdateRequest,
    KnowledgeUpdateResult as KnowledgeUpdateResult,
    UpdatePipeline as UpdatePipeline,
)

__all__ = ["DeletePipeline", "IngestPipeline", "KnowledgeDeleteRequest", "KnowledgeDeleteResult",
           "KnowledgeIngestRequest", "KnowledgeIngestResult", "KnowledgeOperation", "KnowledgePipeline",
           "KnowledgePipelineRegistry", "KnowledgeReindexRequest", "KnowledgeReindexResult",
           "KnowledgeSearchRequest", "KnowledgeSearchResult", "KnowledgeUpdateRequest", "KnowledgeUpdateResult",
           "PipelineResult", "ReindexPipeline", "SearchPipeline", "UpdatePipeline"]
