// quarlo.runtime.evaluation.metrics.latency: LatencyMetric.
#include "quarlo/runtime/evaluation/metrics/metric_rules.hpp"

namespace qo::mod::runtime::evaluation::metrics::latency {
namespace py = pybind11;
namespace {

// There is no fallback here, unlike for cost and tokens: a missing execution_result or duration_ms
// raises AttributeError instead of scoring as an instant run.
py::object Value(py::handle context) {
  return qo::py::Attr(qo::py::Attr(context, "execution_result"), "duration_ms");
}

}  // namespace
}  // namespace qo::mod::runtime::evaluation::metrics::latency

namespace qo::modules {

void BindRuntimeEvaluationMetricsLatency(py::module_& m) {
  namespace metrics = qo::mod::runtime::evaluation::metrics;
  m.doc() = "LatencyMetric: 1.0 for no duration, falling linearly to 0.0 at the limit.";
  // With this default a run of 7500 ms scores 0.75, and one of 30000 ms or longer scores 0.0.
  m.attr("_DEFAULT_MAX_MS") = py::float_(30000.0);
  // The tag gives the metric its own C++ type, which pybind11 needs for a separate class; it has
  // to differ from the tags of the other limited metrics.
  metrics::rules::BindLimitedMetric<1>(m, "LatencyMetric", "1.0 for no duration, falling linearly to 0.0 at the limit: the execution result's duration_ms against\nmax_ms (default 30000.0).", "latency", "max_ms", m.attr("_DEFAULT_MAX_MS"), "_max_ms",
                                  &metrics::latency::Value, "1.0 when duration_ms is <= 0, else max(0.0, 1.0 - duration_ms / max_ms). Never suspends.");
}

}  // namespace qo::modules
