// quarlo.interfaces.models: the validated value records that the published interfaces exchange,
// and two records of other packages re-exported as they are (ToolResult, HealthStatus).
#include "bridge/bridge.hpp"
#include "bridge/model.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Fills the module from tables: each DefineModel call creates one record class from rows of field
// name, value kind and a flag, with rows flagged true ahead of the others. The records meet in the
// interfaces: Document goes into a pipeline's ingest and IngestResult comes out, Vector goes into
// a vector store and SearchResult comes out.
void BindInterfacesModels(py::module_& m) {
  using qo::py::ModelKind;
  m.doc() = "Value records of the published interfaces: completions, embeddings, search hits, vectors, documents, "
            "retrieved passages and ingest summaries.";
  qo::py::ImportNames(m, "quarlo.core.types", {"ToolResult"});
  qo::py::ImportNames(m, "quarlo.plugins.lifecycle", {"HealthStatus"});
  qo::py::DefineModel(m, "CompletionResult", "The outcome of one text completion.",
                      {{"text", ModelKind::kStr, true},
                       {"model", ModelKind::kStr, false},
                       {"tokens_input", ModelKind::kInt, false},
                       {"tokens_output", ModelKind::kInt, false},
                       {"finish_reason", ModelKind::kOptStr, false}});
  qo::py::DefineModel(m, "EmbeddingResult", "One embedding.",
                      {{"vector", ModelKind::kFloatList, true},
                       {"model", ModelKind::kStr, false},
                       {"tokens", ModelKind::kInt, false}});
  // Shared by the search engine and the vector store interfaces. The hit's text or vector has no
  // field of its own; anything beyond id and score travels in metadata.
  qo::py::DefineModel(m, "SearchResult", "One hit of a search.",
                      {{"id", ModelKind::kStr, true},
                       {"score", ModelKind::kFloat, true},
                       {"metadata", ModelKind::kAnyMap, false}});
  qo::py::DefineModel(m, "Vector", "One vector to store.",
                      {{"id", ModelKind::kStr, true},
                       {"values", ModelKind::kFloatList, true},
                       {"metadata", ModelKind::kAnyMap, false}});
  qo::py::DefineModel(m, "Document", "One document to ingest.",
                      {{"id", ModelKind::kStr, true},
                       {"content", ModelKind::kStr, true},
                       {"metadata", ModelKind::kAnyMap, false}});
  // Carries the passage text itself, unlike SearchResult, because a pipeline's generate is handed
  // only the query and a list of these.
  qo::py::DefineModel(m, "RetrievalResult", "One retrieved passage.",
                      {{"content", ModelKind::kStr, true},
                       {"score", ModelKind::kFloat, true},
                       {"document_id", ModelKind::kOptStr, false},
                       {"metadata", ModelKind::kAnyMap, false}});
  // No row is flagged true here, unlike in the other records of this module.
  qo::py::DefineModel(m, "IngestResult", "The summary of one ingest run.",
                      {{"documents_added", ModelKind::kInt, false},
                       {"documents_failed", ModelKind::kInt, false},
                       {"errors", ModelKind::kStrList, false}});
  // Names the seven records defined above and the two imported ones. The list is kept by hand, so
  // a new record has to be entered here as well.
  qo::py::SetExports(m, {"CompletionResult", "Document", "EmbeddingResult", "HealthStatus", "IngestResult",
                         "RetrievalResult", "SearchResult", "ToolResult", "Vector"});
}

}  // namespace qo::modules
