// quarlo.runtime.evaluation.errors: the evaluation framework's exceptions under a short path; the
// classes are those of quarlo.runtime.evaluation.types.errors.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeEvaluationErrors(py::module_& m) {
  m.doc() = "The exceptions of the evaluation framework (the classes of quarlo.runtime.evaluation.types.errors).";
  py::list all;
  qo::py::ReExport(
      m, all, "quarlo.runtime.evaluation.types.errors",
      {"EvaluationBudgetExceededError", "EvaluationError", "EvaluationEvaluatorError", "EvaluationMetricError",
       "EvaluationNotFoundError", "EvaluationScoringError", "EvaluationStrategyError", "EvaluationTimeoutError"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
