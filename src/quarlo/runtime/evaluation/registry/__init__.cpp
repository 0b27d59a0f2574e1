// quarlo.runtime.evaluation.registry: the five in-memory registries of the evaluation framework.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the five registry classes, each from its own submodule, into the package module. The
// calls share one list, which becomes `__all__` at the end, so a further registry needs one more
// ReExport call and no second list of names to maintain.
void BindRuntimeEvaluationRegistry(py::module_& m) {
  m.doc() = "In-memory registries of evaluation results, evaluators, scorers, metrics and strategies.";
  py::list all;
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.registry.evaluation_registry", {"InMemoryEvaluationRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.registry.evaluator_registry", {"InMemoryEvaluatorRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.registry.scorer_registry", {"InMemoryScorerRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.registry.metric_registry", {"InMemoryMetricRegistry"});
  qo::py::ReExport(m, all, "quarlo.runtime.evaluation.registry.strategy_registry", {"InMemoryStrategyRegistry"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
