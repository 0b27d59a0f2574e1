// quarlo.runtime.evaluation.policies: the evaluation policy manager.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Fills the package module with the manager class from its submodule and publishes the list handed
// to the re-export as `__all__`; nothing is defined here.
void BindRuntimeEvaluationPolicies(py::module_& m) {
  m.doc() = "The evaluation policy manager: the policies in force and the count of evaluations per execution.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.policies.manager", {"InMemoryEvaluationPolicyManager"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
