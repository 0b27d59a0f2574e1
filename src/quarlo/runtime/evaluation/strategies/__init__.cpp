// quarlo.runtime.evaluation.strategies: the five evaluation strategies.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the strategy classes under one package name: each ReExport call pairs a submodule with
// the class it provides, and the same list goes through the calls before it is stored as
// `__all__`. A new strategy needs its own call ahead of that last assignment.
void BindRuntimeEvaluationStrategies(py::module_& m) {
  m.doc() = "Evaluation strategies: which evaluators score an execution and what one evaluation's scores hold.\n"
            "Every strategy offers `name`, `supported_types` and `async execute(context, evaluators)`.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.strategies.ai_assisted", {"AIAssistedStrategy"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.strategies.composite", {"CompositeStrategy"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.strategies.human_in_loop", {"HumanInLoopStrategy"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.strategies.metric_based", {"MetricBasedStrategy"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.strategies.rule_based", {"RuleBasedStrategy"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
