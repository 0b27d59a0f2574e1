// quarlo.runtime.knowledge: the public face of the knowledge base. The body binds the public names of
// the package's modules, each module loaded on the first lookup of one of its names; it defines
// nothing itself.
#include "bridge/bridge.hpp"
#include "bridge/lazy_names.hpp"

namespace qo::mod::runtime::knowledge::package {

namespace py = pybind11;

// Fills the package module in three steps: the documentation, a table that ties each public name
// to the module providing it, and the export list. The table call returns the names it really
// bound, and the export list is a fixed order filtered by that result, so the last step depends on
// the second. Binding a name does not load its module; that waits for the first lookup. A new
// public name therefore needs an entry in the table to be reachable and one in the order array to
// be exported.
void Bind(py::module_& m) {
  // What this text says of `ChunkStrategy` rests on the order of the table below: contracts stands
  // before interfaces_extension, and the later entry gives the name. With the two swapped, the
  // package would hand out the enumeration instead of the chunking interface, and the text would
  // be wrong.
  m.doc() =
      "The knowledge base: records, errors, interfaces, registries, pipelines, retrievers, rankers, stores and the\n"
      "runtime facade. `ChunkStrategy` here is the chunking interface; the enumeration of chunking strategy names\n"
      "is quarlo.runtime.knowledge.contracts.ChunkStrategy.\n\n"
      "KnowledgeRuntime ingests document specs: {\"content\": text} inline, {\"path\": file} or\n"
      "{\"url\": http(s)}, each with an optional \"id\", \"title\" and \"metadata\". Files are read by the\n"
      "loader registered for their suffix (quarlo.runtime.knowledge.loaders: txt, md, markdown, html, htm,\n"
      "pdf, csv, json, docx, xlsx; web pages by WebLoader); for another suffix register a loader, e.g.\n"
      "`registry = default_loader_registry();\n"
      "registry.register_extension(\"debian\", TextLoader())`, and pass `loader_registry=registry`.\n\n"
      "- Incremental ingestion (a `record_manager`) embeds and writes only new or changed chunks, but chunk ids\n"
      "  come from the document's \"id\": a document without one gets a fresh random id on every ingest, so all\n"
      "  its chunks count as new. Give every document, file-path ones included, a stable \"id\".\n"
      "- `delete(KnowledgeDeleteRequest(source_id=...))` deletes the source's chunks only; the source stays in\n"
      "  the catalogue. `delete_source(source_id)` deletes the chunks and the catalogue entry.\n"
      "- PDF text carries no page markers, so PDF citations have no page number (metadata[\"pages\"] counts them).\n"
      "- HTML text has one line per text node: inline markup (a link, a bold word) splits a sentence over lines.\n"
      "- InMemoryContentStore.search_text counts case-insensitive substring occurrences, not words.\n"
      "- The facade raises RuntimeError (\"Ingest failed: ...\", \"Search failed: ...\") with the cause attached.\n"
      "Every operation works in one tenant namespace; tenant=None is the default namespace.";
  // The modules in the package's order, each loaded on the first lookup of one of its names (the
  // later of two modules naming ChunkStrategy gives it). A module that is not part of this build is
  // left out with its names.
  py::dict served = qo::py::BindOnFirstLookup(m, {
      {"quarlo.runtime.knowledge.citation", {"CitationGeneratorImpl"}},
      {"quarlo.runtime.knowledge.contracts",
       {"ChunkStrategy", "Citation", "CitationFormat", "KnowledgeChunk", "KnowledgeRetrievalRequest",
        "KnowledgeRetrievalResult", "KnowledgeSource", "KnowledgeStats", "KnowledgeType", "RetrievalCandidate",
        "RetrievalStrategyType"}},
      {"quarlo.runtime.knowledge.enrichment", {"BasicEnrichmentProvider", "EnrichedChunk", "EnrichmentProvider"}},
      {"quarlo.runtime.knowledge.fusion", {"RRFFusion", "WeightedFusion"}},
      {"quarlo.runtime.knowledge.errors",
       {"KnowledgeError", "KnowledgeIngestError", "KnowledgeRetrievalError", "KnowledgeSourceNotFoundError",
        "KnowledgeStrategyNotFoundError", "KnowledgeTokenBudgetExceeded"}},
      {"quarlo.runtime.knowledge.interfaces",
       {"CitationGenerator", "ContextPackager", "KnowledgeRetriever", "Reranker", "SourceProvider"}},
      {"quarlo.runtime.knowledge.interfaces_extension", {"ChunkStrategy", "EmbeddingProvider", "FusionStrategy"}},
      {"quarlo.runtime.knowledge.lifecycle",
       {"InvalidStateTransitionError", "KnowledgeSourceState", "validate_state_transition"}},
      {"quarlo.runtime.knowledge.observability", {"KnowledgeObservability"}},
      {"quarlo.runtime.knowledge.packaging", {"ContextPackagerImpl", "TokenBudgetManager", "TokenEstimator"}},
      {"quarlo.runtime.knowledge.pipeline.delete", {"DeletePipeline", "KnowledgeDeleteRequest", "KnowledgeDeleteResult"}},
      {"quarlo.runtime.knowledge.pipeline.ingest", {"IngestPipeline", "KnowledgeIngestRequest", "KnowledgeIngestResult"}},
      {"quarlo.runtime.knowledge.pipeline.reindex",
       {"KnowledgeReindexRequest", "KnowledgeReindexResult", "ReindexPipeline"}},
      {"quarlo.runtime.knowledge.pipeline.registry",
       {"KnowledgeOperation", "KnowledgePipeline", "KnowledgePipelineRegistry", "PipelineResult"}},
      {"quarlo.runtime.knowledge.pipeline.search", {"KnowledgeSearchRequest", "KnowledgeSearchResult", "SearchPipeline"}},
      {"quarlo.runtime.knowledge.pipeline.update", {"KnowledgeUpdateRequest", "KnowledgeUpdateResult", "UpdatePipeline"}},
      {"quarlo.runtime.knowledge.registries", {"KnowledgeRegistry", "RerankerRegistry", "RetrievalStrategyRegistry"}},
      {"quarlo.runtime.knowledge.reranking", {"RRFReranker", "ScoreNormalizer"}},
      {"quarlo.runtime.knowledge.retrieval", {"HybridRetriever", "KeywordRetriever", "SemanticRetriever"}},
      {"quarlo.runtime.knowledge.runtime", {"KnowledgeRuntime"}},
      {"quarlo.runtime.knowledge.selection", {"ChunkDeduplicator", "ChunkSelector", "SourceSelector"}},
      {"quarlo.runtime.knowledge.storage",
       {"BinaryStore", "ContentStore", "MetadataStore", "VectorStore", "StorageRegistry"}},
      {"quarlo.runtime.knowledge.storage_impl",
       {"InMemoryBinaryStore", "InMemoryContentStore", "InMemoryMetadataStore", "InMemoryVectorStore"}},
  });
  // The export list in its fixed order; names whose modules are not part of this build are left out.
  // BasicEnrichmentProvider, KnowledgeRetriever and KnowledgeObservability are bound but not exported.
  static constexpr const char* kOrder[] = {
      "BinaryStore", "Citation", "CitationFormat", "CitationGenerator", "CitationGeneratorImpl", "ChunkDeduplicator",
      "ChunkSelector", "ChunkStrategy", "ContentStore", "ContextPackager", "ContextPackagerImpl", "DeletePipeline",
      "EmbeddingProvider", "EnrichedChunk", "EnrichmentProvider", "FusionStrategy", "HybridRetriever",
      "InMemoryBinaryStore", "InMemoryContentStore", "InMemoryMetadataStore", "InMemoryVectorStore", "IngestPipeline",
      "InvalidStateTransitionError", "KeywordRetriever", "KnowledgeChunk", "KnowledgeDeleteRequest",
      "KnowledgeDeleteResult", "KnowledgeError", "KnowledgeIngestError", "KnowledgeIngestRequest",
      "KnowledgeIngestResult", "KnowledgeOperation", "KnowledgePipeline",
      "KnowledgePipelineRegistry", "KnowledgeRegistry", "KnowledgeReindexRequest", "KnowledgeReindexResult", "KnowledgeRetrievalError",
      "KnowledgeRetrievalRequest", "KnowledgeRetrievalResult", "KnowledgeRuntime", "KnowledgeSearchRequest",
      "KnowledgeSearchResult", "KnowledgeSource", "KnowledgeSourceNotFoundError", "KnowledgeSourceState",
      "KnowledgeStats", "KnowledgeStrategyNotFoundError", "KnowledgeTokenBudgetExceeded", "KnowledgeType",
      "KnowledgeUpdateRequest", "KnowledgeUpdateResult", "MetadataStore", "PipelineResult", "Reranker",
      "RerankerRegistry", "RetrievalCandidate", "RetrievalStrategyRegistry", "RetrievalStrategyType", "RRFReranker",
      "RRFFusion", "ReindexPipeline", "ScoreNormalizer", "SearchPipeline", "SemanticRetriever", "SourceProvider",
      "SourceSelector", "StorageRegistry", "TokenBudgetManager", "TokenEstimator", "UpdatePipeline", "VectorStore",
      "WeightedFusion", "validate_state_transition"};
  // Starts empty and is set on the module even if nothing gets added. An empty `__all__` makes a
  // star import bind nothing, whereas a module without one gives out every name that has no
  // leading underscore.
  py::list all;
  // The result follows the array and not the table: BinaryStore comes first although its module is
  // the last but one in the table, and CitationGeneratorImpl, from the table's first module, comes
  // fifth. Nothing here removes duplicates, so a name written twice in the array would be exported
  // twice. ChunkStrategy has two entries in the table but one in the array, and is exported once.
  for (const char* name : kOrder) {
    // A star import looks up every name in `__all__` and fails with AttributeError on one the
    // module cannot give, so a name that was not bound must not get in. For example, when
    // storage_impl is left out, its four InMemory names fail this test and the rest keep their
    // order. A misspelt name in the array is dropped in the same silent way. The test reads only
    // the dict of bound names and looks nothing up on the module, so it causes no loading.
    if (served.contains(name)) all.append(name);
  }
  // Because a star import looks up each name listed here, it also loads the modules behind them,
  // and the saving of the late loading is lost to such a caller. The observability module is the
  // exception in the table: its single name is not exported, so a star import does not ask for it.
  m.attr("__all__") = all;
}

}  // namespace qo::mod::runtime::knowledge::package

namespace qo::modules {
// The entry point beside the other binders in this namespace; it passes the module on by
// reference, and an exception thrown in Bind reaches the caller unchanged.
void BindRuntimeKnowledge(pybind11::module_& m) { qo::mod::runtime::knowledge::package::Bind(m); }
}  // namespace qo::modules
