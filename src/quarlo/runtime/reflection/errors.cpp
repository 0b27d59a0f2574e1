// quarlo.runtime.reflection.errors: the reflection exceptions under a short path; the classes are
// those of quarlo.runtime.reflection.types.errors.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeReflectionErrors(py::module_& m) {
  m.doc() = "The exceptions of heuristic reflection (the classes of quarlo.runtime.reflection.types.errors).";
  py::list all;
  qo::py::ReExport(
      m, all, "quarlo.runtime.reflection.types.errors",
      {"ReflectionAnalyzerError", "ReflectionBudgetExceededError", "ReflectionError", "ReflectionNotFoundError",
       "ReflectionStrategyError", "ReflectionTimeoutError"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
