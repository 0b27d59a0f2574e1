// quarlo.observability.metrics.point: `metric_to_point`.
#include "quarlo/observability/metrics/base.hpp"

namespace qo::modules {

void BindObservabilityMetricsPoint(py::module_& m) {
  using qo::mod::observability::Metric;
  using qo::mod::observability::MetricType;
  m.doc() = "Conversion of a `Metric` into an exportable `MetricPoint`.";
  // The function below takes a `Metric` and a `MetricType` and returns a `MetricPoint`; pybind11
  // can convert them only once this module has registered their classes. The type is the caller's
  // choice and is not checked against the metric's origin.
  qo::py::ImportModule("quarlo.observability.metrics.base");
  m.def("metric_to_point", [](const Metric& metric, MetricType metric_type) {
        return qo::mod::observability::MetricToPoint(metric, metric_type);
      },
      py::arg("metric"), py::arg("metric_type"),
      "A new `MetricPoint` of type `metric_type` with the metric's name, value and timestamp and a copy of its "
      "labels; unit and description are not carried over, bucket and quantile fields stay None.");
}

}  // namespace qo::modules
