// quarlo.memory.pipeline: the public names of the memory operation pipelines. The body imports the
// package's modules and binds their names; it defines nothing itself.
#include "bridge/bridge.hpp"

namespace qo::mod::memory::pipeline::package {

namespace py = pybind11;

void Bind(py::module_& m) {
  m.doc() = "Memory operation pipelines: operations, the registry, requests, results and the write pipelines.";
  const std::vector<std::pair<const char*, std::vector<const char*>>> sources = {
      {"quarlo.memory.pipeline.registry", {"MemoryOperation", "MemoryPipeline", "PipelineRegistry"}},
      {"quarlo.memory.pipeline.results", {"PipelineResult"}},
      {"quarlo.memory.pipeline.requests",
       {"PipelineRequest", "StoreRequest", "SearchRequest", "UpdateRequest", "DeleteRequest", "ArchiveRequest",
        "RestoreRequest", "FeedbackRequest"}},
      {"quarlo.memory.pipeline.delete", {"DeletePipeline"}},
      {"quarlo.memory.pipeline.archive", {"ArchivePipeline"}},
      {"quarlo.memory.pipeline.feedback", {"FeedbackPipeline"}},
  };
  for (const auto& [module, names] : sources) {
    py::object mod = py::module_::import(module);
    for (const char* name : names) m.attr(name) = mod.attr(name);
  }
  // ArchivePipeline is reachable here without being one of the declared public names.
  m.attr("__all__") = py::make_tuple("ArchiveRequest", "DeletePipeline", "DeleteRequest", "FeedbackPipeline",
                                     "FeedbackRequest", "MemoryOperation", "MemoryPipeline", "PipelineRegistry",
                                     "PipelineRequest", "PipelineResult", "RestoreRequest", "SearchRequest",
                                     "StoreRequest", "UpdateRequest");
}

}  // namespace qo::mod::memory::pipeline::package

namespace qo::modules {
void BindMemoryPipeline(pybind11::module_& m) { qo::mod::memory::pipeline::package::Bind(m); }
}  // namespace qo::modules
