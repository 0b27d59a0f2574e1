// quarlo.runtime.reflection.pipeline: the reflection pipeline.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Lifts ReflectionPipeline from its defining submodule to the package name and lists it in
// __all__.
void BindRuntimeReflectionPipeline(py::module_& m) {
  m.doc() = "The reflection pipeline, which runs one reflection.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.pipeline.pipeline", {"ReflectionPipeline"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
