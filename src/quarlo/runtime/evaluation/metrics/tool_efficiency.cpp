// quarlo.runtime.evaluation.metrics.tool_efficiency: ToolEfficiencyMetric.
#include "quarlo/runtime/evaluation/metrics/metric_rules.hpp"

namespace qo::mod::runtime::evaluation::metrics::tool_efficiency {
namespace py = pybind11;
namespace {

// Shares the record and the test of PrecisionMetric but reads `tool_calls` instead of
// `tool_results`. A context with calls but no results therefore scores here and gives 0.0 there.
const rules::ResultSpec kSpec = {"tool_context", "tool_calls", "success", true, rules::Reduce::kTruthyShare};

// Three successful calls out of four give 0.75; a call entry has to offer `get`, as a dict does.
py::object Calculate(py::handle context) { return rules::ReduceResults(kSpec, context); }

}  // namespace
}  // namespace qo::mod::runtime::evaluation::metrics::tool_efficiency

namespace qo::modules {

void BindRuntimeEvaluationMetricsToolEfficiency(py::module_& m) {
  namespace metrics = qo::mod::runtime::evaluation::metrics;
  m.doc() = "ToolEfficiencyMetric.";
  metrics::rules::BindStatelessMetric<1>(m, "ToolEfficiencyMetric", "The share of tool calls whose \"success\" is true (a missing key counting as false); 0.0 without a tool\ncontext or calls.", "tool_efficiency", &metrics::tool_efficiency::Calculate,
                                    "The metric's value (a float) for `context`. Never suspends.");
}

}  // namespace qo::modules
