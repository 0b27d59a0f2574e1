// quarlo.runtime.evaluation.metrics.retrieval_quality: RetrievalQualityMetric.
#include "quarlo/runtime/evaluation/metrics/metric_rules.hpp"

namespace qo::mod::runtime::evaluation::metrics::retrieval_quality {
namespace py = pybind11;
namespace {

// Reads the same list and key as RecallMetric but averages the values instead of counting those
// above a bound. Relevances of 0.9, 0.5 and a missing one give 1.4 / 3, about 0.467.
const rules::ResultSpec kSpec = {"knowledge_context", "knowledge_results", "relevance", false, rules::Reduce::kMean};

// The mean is not clamped, so relevances outside 0.0 to 1.0 can carry the metric outside that
// range too. A term that cannot be added, such as None, raises TypeError.
py::object Calculate(py::handle context) { return rules::ReduceResults(kSpec, context); }

}  // namespace
}  // namespace qo::mod::runtime::evaluation::metrics::retrieval_quality

namespace qo::modules {

void BindRuntimeEvaluationMetricsRetrievalQuality(py::module_& m) {
  namespace metrics = qo::mod::runtime::evaluation::metrics;
  m.doc() = "RetrievalQualityMetric.";
  metrics::rules::BindStatelessMetric<3>(m, "RetrievalQualityMetric", "The mean \"relevance\" of the knowledge results (0.0 for a result without one), summed as the built-in\nsum() does; 0.0 without a knowledge context or results.", "retrieval_quality", &metrics::retrieval_quality::Calculate,
                                    "The metric's value (a float) for `context`. Never suspends.");
}

}  // namespace qo::modules
