// quarlo.runtime.evaluation.metrics.recall: RecallMetric.
#include "quarlo/runtime/evaluation/metrics/metric_rules.hpp"

namespace qo::mod::runtime::evaluation::metrics::recall {
namespace py = pybind11;
namespace {

// The comparison is strict: relevances of 0.9, 0.5 and a missing one give 1 / 3. A stored None
// raises TypeError, since it cannot be compared with 0.5.
const rules::ResultSpec kSpec = {"knowledge_context", "knowledge_results", "relevance", false, rules::Reduce::kAboveHalfShare};

py::object Calculate(py::handle context) { return rules::ReduceResults(kSpec, context); }

}  // namespace
}  // namespace qo::mod::runtime::evaluation::metrics::recall

namespace qo::modules {

void BindRuntimeEvaluationMetricsRecall(py::module_& m) {
  namespace metrics = qo::mod::runtime::evaluation::metrics;
  m.doc() = "RecallMetric.";
  // The divisor is the number of results present in the context; nothing here compares them with a
  // set of expected results.
  metrics::rules::BindStatelessMetric<2>(m, "RecallMetric", "The share of knowledge results whose \"relevance\" (0.0 when absent) is above 0.5; 0.0 without a knowledge\ncontext or results.", "recall", &metrics::recall::Calculate,
                                    "The metric's value (a float) for `context`. Never suspends.");
}

}  // namespace qo::modules
