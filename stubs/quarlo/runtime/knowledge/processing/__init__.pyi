"""Knowledge processing: result post-processing and the document processing pipeline."""
from quarlo.runtime.knowledge.processing.document import (
    ChunkEmbedder as ChunkEmbedder,
    ChunkEnricher as ChunkEnricher,
    ChunkPersister as ChunkPersister,
    Document as Document,
    DocumentChunker as DocumentChunker,
    DocumentLoader as DocumentLoader,
    DocumentProcessingPipeline as DocumentProcessingPipeline,
    ProcessedChunk as ProcessedChunk,
    TextCleaner as TextCleaner,
    TextNormalizer as TextNormalizer,
)
from quarlo.runtime.knowledge.processing.post import (
    CitationNormalizer as CitationNormalizer,
    ContentDeduplicator as ContentDeduplicator,
    MetadataNormalizer as MetadataNormalizer,
    OverlapTrimmer as OverlapTrimmer,
    PostProcessingConfig as PostProcessingConfig,
    PostProcessor as PostProcessor,
    ResultPostProcessingPipeline as ResultPostProcessingPipeline,
)

__all__ = ["ChunkEmbedder", "ChunkEnricher", "ChunkPersister", "CitationNormalizer", "ContentDeduplicator", "Document",
           "DocumentChunker", "DocumentLoader", "DocumentProcessingPipeline", "MetadataNormalizer", "OverlapTrimmer",
           "PostProcessingConfig", "PostProcessor", "ProcessedChunk", "ResultPostProcessingPipeline", "TextCleaner",
           "TextNormalizer"]
