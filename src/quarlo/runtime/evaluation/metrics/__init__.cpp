// quarlo.runtime.evaluation.metrics: the eight metrics, one module each.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindRuntimeEvaluationMetrics(py::module_& m) {
  m.doc() = "The metrics: each reduces an EvaluationContext to one float.";
  py::list all;
  // Ties the last segment of a module path to the class defined there. A new metric module needs a
  // row in the loop to be exported from the package.
  struct Row {
    const char* module;
    const char* name;
  };
  for (Row r : {Row{"cost_efficiency", "CostEfficiencyMetric"}, Row{"latency", "LatencyMetric"},
                Row{"precision", "PrecisionMetric"}, Row{"recall", "RecallMetric"},
                Row{"retrieval_quality", "RetrievalQualityMetric"}, Row{"success_rate", "SuccessRateMetric"},
                Row{"token_efficiency", "TokenEfficiencyMetric"}, Row{"tool_efficiency", "ToolEfficiencyMetric"}}) {
    // The row for latency gives "quarlo.runtime.evaluation.metrics.latency". The string is a named
    // local so that the pointer from c_str() stays valid during the ReExport call.
    std::string module = std::string("quarlo.runtime.evaluation.metrics.") + r.module;
    qo::py::ReExport(m, all, module.c_str(), {r.name});
  }
  m.attr("__all__") = all;
}

}  // namespace qo::modules
