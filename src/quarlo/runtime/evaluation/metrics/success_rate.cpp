// quarlo.runtime.evaluation.metrics.success_rate: SuccessRateMetric.
#include "quarlo/runtime/evaluation/metrics/metric_rules.hpp"

namespace qo::mod::runtime::evaluation::metrics::success_rate {
namespace py = pybind11;
namespace {

// Reads one flag of the run itself, so it needs no ResultSpec and no list. The answer is a float
// and not a bool, in keeping with the other metrics.
py::object Calculate(py::handle context) {
  // A missing attribute raises AttributeError and is not scored as a failure, whereas a `success`
  // of None is falsy and gives 0.0.
  py::object success = qo::py::Attr(qo::py::Attr(context, "execution_result"), "success");
  return py::float_(qo::py::Truthy(success) ? 1.0 : 0.0);
}

}  // namespace
}  // namespace qo::mod::runtime::evaluation::metrics::success_rate

namespace qo::modules {

void BindRuntimeEvaluationMetricsSuccessRate(py::module_& m) {
  namespace metrics = qo::mod::runtime::evaluation::metrics;
  m.doc() = "SuccessRateMetric.";
  metrics::rules::BindStatelessMetric<4>(m, "SuccessRateMetric",
                                 "1.0 when the execution result's success is true (by its truth value), else 0.0.",
                                 "success_rate", &metrics::success_rate::Calculate,
                                 "The metric's value (a float) for `context`. Never suspends.");
}

}  // namespace qo::modules
