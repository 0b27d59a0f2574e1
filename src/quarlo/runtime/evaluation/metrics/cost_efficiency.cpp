// quarlo.runtime.evaluation.metrics.cost_efficiency: CostEfficiencyMetric.
#include "quarlo/runtime/evaluation/metrics/metric_rules.hpp"

namespace qo::mod::runtime::evaluation::metrics::cost_efficiency {
namespace py = pybind11;
namespace {

// The fallback 0.0 makes LimitScore return 1.0, so a run with no recorded cost scores like a free
// one. A stored None is not replaced by the fallback, and comparing it with 0 raises TypeError.
py::object Value(py::handle context) {
  return rules::MetadataValue(context, "cost", py::float_(0.0));
}

}  // namespace
}  // namespace qo::mod::runtime::evaluation::metrics::cost_efficiency

namespace qo::modules {

void BindRuntimeEvaluationMetricsCostEfficiency(py::module_& m) {
  namespace metrics = qo::mod::runtime::evaluation::metrics;
  m.doc() = "CostEfficiencyMetric: 1.0 for no cost, falling linearly to 0.0 at the limit.";
  // Set before the binding call, which reads the attribute back as the constructor's default. With
  // it, a cost of 2.5 scores 1.0 - 2.5 / 10.0 = 0.75.
  m.attr("_DEFAULT_MAX_COST") = py::float_(10.0);
  metrics::rules::BindLimitedMetric<0>(m, "CostEfficiencyMetric", "1.0 for no cost, falling linearly to 0.0 at the limit: the context's metadata[\"cost\"] (0.0 when absent)\nagainst max_cost (default 10.0).", "cost_efficiency", "max_cost", m.attr("_DEFAULT_MAX_COST"), "_max_cost",
                                  &metrics::cost_efficiency::Value, "1.0 when the cost is <= 0, else max(0.0, 1.0 - cost / max_cost). Never suspends.");
}

}  // namespace qo::modules
