// quarlo.runtime.evaluation.metrics.tool_efficiency: ToolEfficiencyMetric.
#include "quarlo/runtime/evaluation/metrics/kit.hpp"

namespace qo::mod::runtime::evaluation::metrics::tool_efficiency {
namespace py = pybind11;
namespace {

const kit::ResultSpec kSpec = {"tool_context", "tool_calls", "success", true, kit::Reduce::kTruthyShare};

py::object Calculate(py::handle context) { return kit::ReduceResults(kSpec, context); }

}  // namespace
}  // namespace qo::mod::runtime::evaluation::metrics::tool_efficiency

namespace qo::modules {

void BindRuntimeEvaluationMetricsToolEfficiency(py::module_& m) {
  namespace M = qo::mod::runtime::evaluation::metrics;
  m.doc() = "ToolEfficiencyMetric.";
  M::kit::BindStatelessMetric<1>(m, "ToolEfficiencyMetric", "The share of tool calls whose \"success\" is true (a missing key counting as false); 0.0 without a tool\ncontext or calls.", "tool_efficiency", &M::tool_efficiency::Calculate,
                                    "The metric's value (a float) for `context`. Never suspends.");
}

}  // namespace qo::modules
