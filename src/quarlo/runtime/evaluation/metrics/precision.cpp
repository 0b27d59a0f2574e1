// quarlo.runtime.evaluation.metrics.precision: PrecisionMetric.
#include "quarlo/runtime/evaluation/metrics/metric_rules.hpp"

namespace qo::mod::runtime::evaluation::metrics::precision {
namespace py = pybind11;
namespace {

// The test is truthiness, so a "success" of 1 or of non-empty text counts as well as True. Entries
// with True, 1, False and no key at all give 2 / 4 = 0.5.
const rules::ResultSpec kSpec = {"tool_context", "tool_results", "success", true, rules::Reduce::kTruthyShare};

py::object Calculate(py::handle context) { return rules::ReduceResults(kSpec, context); }

}  // namespace
}  // namespace qo::mod::runtime::evaluation::metrics::precision

namespace qo::modules {

void BindRuntimeEvaluationMetricsPrecision(py::module_& m) {
  namespace metrics = qo::mod::runtime::evaluation::metrics;
  m.doc() = "PrecisionMetric.";
  // StatelessType<0> is a different type from LimitedType<0>, so sharing the number with
  // CostEfficiencyMetric is no clash; among the stateless metrics the tag has to be unique.
  metrics::rules::BindStatelessMetric<0>(m, "PrecisionMetric", "The share of tool results whose \"success\" is true (a missing key counting as false); 0.0 without a tool\ncontext or results.", "precision", &metrics::precision::Calculate,
                                    "The metric's value (a float) for `context`. Never suspends.");
}

}  // namespace qo::modules
