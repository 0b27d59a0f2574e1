// quarlo.runtime.knowledge.pipeline: the knowledge pipelines and their contract, re-exported from
// their modules; a module that is not part of this build is left out with its names.
#include "bridge/bridge.hpp"

namespace qo::mod::runtime::knowledge::pipeline::package {

namespace py = pybind11;

namespace {

// True when the failed import is of `module` itself or of a package above it. For
// "quarlo.runtime.knowledge.pipeline.delete", a missing "quarlo.runtime" counts; a missing
// third-party module that it imports does not, so Bind lets that error through.
bool NotBuilt(py::error_already_set& e, const std::string& module) {
  if (!e.matches(PyExc_ModuleNotFoundError)) return false;
  py::object name = e.value().attr("name");
  // An error raised by hand may carry no name; None would not cast to a string, and nothing then
  // shows which module is absent.
  if (name.is_none()) return false;
  std::string missing = py::cast<std::string>(name);
  // The added dot makes the prefix end at a package boundary: "quarlo.run" does not match
  // "quarlo.runtime.knowledge".
  return module == missing || module.rfind(missing + ".", 0) == 0;
}

void Bind(py::module_& m) {
  m.doc() = "The knowledge pipelines (ingest, update, delete, reindex, search) and their contract.";
  struct Source {
    const char* module;
    std::vector<const char*> names;
  };
  const std::vector<Source> sources = {
      {"quarlo.runtime.knowledge.pipeline.delete", {"DeletePipeline", "KnowledgeDeleteRequest", "KnowledgeDeleteResult"}},
      {"quarlo.runtime.knowledge.pipeline.ingest", {"IngestPipeline", "KnowledgeIngestRequest", "KnowledgeIngestResult"}},
      {"quarlo.runtime.knowledge.pipeline.reindex",
       {"KnowledgeReindexRequest", "KnowledgeReindexResult", "ReindexPipeline"}},
      {"quarlo.runtime.knowledge.pipeline.registry",
       {"KnowledgeOperation", "KnowledgePipeline", "KnowledgePipelineRegistry", "PipelineResult"}},
      {"quarlo.runtime.knowledge.pipeline.search", {"KnowledgeSearchRequest", "KnowledgeSearchResult", "SearchPipeline"}},
      {"quarlo.runtime.knowledge.pipeline.update", {"KnowledgeUpdateRequest", "KnowledgeUpdateResult", "UpdatePipeline"}},
  };
  for (const Source& s : sources) {
    py::object mod;
    try {
      mod = qo::py::LoadModule(s.module);
    } catch (py::error_already_set& e) {
      if (!NotBuilt(e, s.module)) throw;
      continue;
    }
    // Only an absent module is tolerated: a loaded module that lacks a listed name raises
    // AttributeError here.
    for (const char* name : s.names) m.attr(name) = mod.attr(name);
  }
  // A new export belongs in both tables: listed only in `sources` it is bound but stays out of
  // `__all__`, listed only here it is dropped by the check below.
  static constexpr const char* kOrder[] = {
      "DeletePipeline", "IngestPipeline", "KnowledgeDeleteRequest", "KnowledgeDeleteResult", "KnowledgeIngestRequest",
      "KnowledgeIngestResult", "KnowledgeOperation", "KnowledgePipeline", "KnowledgePipelineRegistry",
      "KnowledgeReindexRequest", "KnowledgeReindexResult", "KnowledgeSearchRequest", "KnowledgeSearchResult",
      "KnowledgeUpdateRequest", "KnowledgeUpdateResult", "PipelineResult", "ReindexPipeline", "SearchPipeline",
      "UpdatePipeline"};
  py::list all;
  for (const char* name : kOrder) {
    // Runs after the binding loop, so names of skipped modules are left out; a star import would
    // fail on an `__all__` entry the module lacks.
    if (py::hasattr(m, name)) all.append(name);
  }
  m.attr("__all__") = all;
}

}  // namespace

}  // namespace qo::mod::runtime::knowledge::pipeline::package

namespace qo::modules {
void BindRuntimeKnowledgePipeline(pybind11::module_& m) { qo::mod::runtime::knowledge::pipeline::package::Bind(m); }
}  // namespace qo::modules
