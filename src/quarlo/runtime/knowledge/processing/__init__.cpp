// quarlo.runtime.knowledge.processing: the result post-processors with their pipeline and the
// document processing pipeline, re-exported from their modules.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {
// Fills the package module with names that live in its two submodules, `post` and `document`, and
// defines no type itself. Both imports come before SetExports, so the exported names are already
// on the module when the list is set.
void BindRuntimeKnowledgeProcessing(pybind11::module_& m) {
  m.doc() = "Knowledge processing: result post-processing and the document processing pipeline.";
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.processing.post",
                      {"CitationNormalizer", "ContentDeduplicator", "MetadataNormalizer", "OverlapTrimmer",
                       "PostProcessingConfig", "PostProcessor", "ResultPostProcessingPipeline"});
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.processing.document",
                      {"ChunkEmbedder", "ChunkEnricher", "ChunkPersister", "Document", "DocumentChunker",
                       "DocumentLoader", "DocumentProcessingPipeline", "ProcessedChunk", "TextCleaner",
                       "TextNormalizer"});
  // The two import lists above merged into one sorted list: seven names from `post` and ten from
  // `document`, seventeen in all. A name added to either import has to be added here as well to be
  // exported.
  qo::py::SetExports(m, {"ChunkEmbedder", "ChunkEnricher", "ChunkPersister", "CitationNormalizer",
                         "ContentDeduplicator", "Document", "DocumentChunker", "DocumentLoader",
                         "DocumentProcessingPipeline", "MetadataNormalizer", "OverlapTrimmer", "PostProcessingConfig",
                         "PostProcessor", "ProcessedChunk", "ResultPostProcessingPipeline", "TextCleaner",
                         "TextNormalizer"});
}
}  // namespace qo::modules
