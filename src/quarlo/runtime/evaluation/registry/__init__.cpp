// quarlo.runtime.evaluation.registry: the five in-memory registries of the evaluation framework.
#include "quarlo/runtime/evaluation/kit.hpp"

namespace qo::modules {

void BindRuntimeEvaluationRegistry(py::module_& m) {
  namespace kit = qo::mod::runtime::evaluation::kit;
  m.doc() = "In-memory registries of evaluation results, evaluators, scorers, metrics and strategies.";
  py::list all;
  kit::ReExport(m, all, "quarlo.runtime.evaluation.registry.evaluation_registry", {"InMemoryEvaluationRegistry"});
  kit::ReExport(m, all, "quarlo.runtime.evaluation.registry.evaluator_registry", {"InMemoryEvaluatorRegistry"});
  kit::ReExport(m, all, "quarlo.runtime.evaluation.registry.scorer_registry", {"InMemoryScorerRegistry"});
  kit::ReExport(m, all, "quarlo.runtime.evaluation.registry.metric_registry", {"InMemoryMetricRegistry"});
  kit::ReExport(m, all, "quarlo.runtime.evaluation.registry.strategy_registry", {"InMemoryStrategyRegistry"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
