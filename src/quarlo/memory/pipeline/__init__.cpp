// quarlo.memory.pipeline: the public names of the memory operation pipelines. The body imports the
// package's modules and binds their names; it defines nothing itself.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::mod::memory::pipeline::package {

namespace py = pybind11;

void Bind(py::module_& m) {
  m.doc() = "Memory operation pipelines: operations, the registry, requests, results and the write pipelines.";
  qo::py::ImportNames(m, "quarlo.memory.pipeline.registry", {"MemoryOperation", "MemoryPipeline", "PipelineRegistry"});
  qo::py::ImportNames(m, "quarlo.memory.pipeline.results", {"PipelineResult"});
  qo::py::ImportNames(m, "quarlo.memory.pipeline.requests",
                      {"PipelineRequest", "StoreRequest", "SearchRequest", "UpdateRequest", "DeleteRequest",
                       "ArchiveRequest", "RestoreRequest", "FeedbackRequest"});
  qo::py::ImportNames(m, "quarlo.memory.pipeline.delete", {"DeletePipeline"});
  qo::py::ImportNames(m, "quarlo.memory.pipeline.archive", {"ArchivePipeline"});
  qo::py::ImportNames(m, "quarlo.memory.pipeline.feedback", {"FeedbackPipeline"});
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
