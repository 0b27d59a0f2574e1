// quarlo.runtime.reflection.context: collecting, building and scoping reflection contexts.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeReflectionContext(py::module_& m) {
  m.doc() = "Collecting, building and scoping reflection contexts.";
  // Collects the exported names over the three calls below and is published last as __all__. The
  // order of the calls is the order of the names, and a new submodule needs its own call.
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.context.collector", {"ContextCollector"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.context.manager", {"InMemoryReflectionContextManager"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.context.scope", {"ContextScope"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
