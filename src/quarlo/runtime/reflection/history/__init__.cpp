// quarlo.runtime.reflection.history: the reflection history.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the in-memory history manager and the storage protocol under the package name. Both come
// from their own submodules, and the names collected on the way become the package's __all__.
void BindRuntimeReflectionHistory(py::module_& m) {
  m.doc() = "The reflection history: finished results in process memory, by id and per execution.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.history.manager", {"InMemoryReflectionHistoryManager"});
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.history.storage", {"ReflectionHistoryStorage"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
