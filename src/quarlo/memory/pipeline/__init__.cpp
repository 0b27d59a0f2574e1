// quarlo.memory.pipeline: the memory operation pipelines. This build carries the consolidation
// pipeline only; the package's own names come with the write pipelines.
#include "bridge/bridge.hpp"

namespace qo::mod::memory::pipeline::package {

namespace py = pybind11;

void Bind(py::module_& m) {
  m.doc() = "Memory operation pipelines.";
  m.attr("__all__") = py::list();
}

}  // namespace qo::mod::memory::pipeline::package

namespace qo::modules {
void BindMemoryPipeline(pybind11::module_& m) { qo::mod::memory::pipeline::package::Bind(m); }
}  // namespace qo::modules
