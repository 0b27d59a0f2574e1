// quarlo.runtime.evaluation.history: the evaluation history.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the history package's public classes from its two submodules. Both re-exports share one
// list, so `__all__` is set last, once that list is complete.
void BindRuntimeEvaluationHistory(py::module_& m) {
  m.doc() = "The evaluation history: finished results in process memory, by id and per execution.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.history.manager", {"InMemoryEvaluationHistoryManager"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.history.storage", {"EvaluationHistoryStorage"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
