// quarlo.runtime.reflection.policies: the reflection policy manager.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Re-exports InMemoryReflectionPolicyManager from the manager module under the package's own name
// and publishes the list filled along the way as __all__.
void BindRuntimeReflectionPolicies(py::module_& m) {
  m.doc() = "The reflection policy manager: the policies in force and the count of reflections per execution.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.reflection.policies.manager", {"InMemoryReflectionPolicyManager"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
