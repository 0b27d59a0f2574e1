// quarlo.runtime.knowledge.contracts: the knowledge records and the embedding and retriever
// contracts under one name. Defines nothing itself.
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::contracts::package {

namespace py = pybind11;

namespace {

// Gathers the public classes of three contract modules under one package by loading each module
// and copying the named attributes across. The table of modules and names drives the loop, and
// `__all__` repeats the names for star imports.
struct Source {
  const char* module;
  std::vector<const char*> names;
};

void Bind(py::module_& m) {
  m.doc() = "The knowledge records (sources, chunks, citations, retrieval records) and the embedding and retriever\n"
            "contracts with their registries.";
  // A name added here also has to go into the `__all__` tuple below, which is written separately;
  // both now hold the same 18 names.
  const std::vector<Source> sources = {
      {"quarlo.runtime.knowledge.contracts.embedding", {"EmbeddingContract", "EmbeddingRegistry", "EmbeddingResult"}},
      {"quarlo.runtime.knowledge.contracts.models",
       {"Citation", "CitationFormat", "ChunkStrategy", "KnowledgeChunk", "KnowledgeRetrievalRequest",
        "KnowledgeRetrievalResult", "KnowledgeSource", "KnowledgeStats", "KnowledgeType", "RetrievalCandidate",
        "RetrievalStrategyType"}},
      {"quarlo.runtime.knowledge.contracts.retrieval",
       {"RetrievalRequest", "RetrievalResponse", "RetrieverContract", "RetrieverRegistry"}},
  };
  for (const Source& s : sources) {
    py::object mod = qo::py::LoadModule(s.module);
    // The attribute is the same object in both modules, so a class imported from either place
    // passes the same isinstance checks. A name its module lacks raises here and stops the
    // package's import.
    for (const char* name : s.names) m.attr(name) = mod.attr(name);
  }
  m.attr("__all__") = py::list(py::make_tuple(
      "Citation", "CitationFormat", "ChunkStrategy", "EmbeddingContract", "EmbeddingRegistry", "EmbeddingResult",
      "KnowledgeChunk", "KnowledgeRetrievalRequest", "KnowledgeRetrievalResult", "KnowledgeSource", "KnowledgeStats",
      "KnowledgeType", "RetrievalCandidate", "RetrievalRequest", "RetrievalResponse", "RetrieverContract",
      "RetrieverRegistry", "RetrievalStrategyType"));
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::contracts::package

namespace qo::modules {
void BindRuntimeKnowledgeContracts(pybind11::module_& m) { qo::mod::runtime::knowledge::contracts::package::Bind(m); }
}  // namespace qo::modules
