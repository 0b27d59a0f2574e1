/*
 * Turns an instrument's `Metric` into an exportable `MetricPoint` and gives Python the classes for
 * both. The conversion copies the label map, so a later change to the metric's labels does not
 * reach a point already made. The instrument modules and the middleware build these structs in C++
 * and hand them over with py::cast, which needs the Python classes made by the binding below.
 */
#include "quarlo/observability/metrics/base.hpp"

#include "bridge/names.hpp"

namespace qo::mod::observability {
namespace py = pybind11;

// A dict is copied directly; the copy is shallow. Anything else but None goes through Python's own
// dict(), so pairs such as [("a", "b")] work too and an unsuitable object raises. `labels` must
// hold an object, as a null handle is not tested for.
py::dict CopyLabels(py::handle labels) {
  if (labels.is_none()) return py::dict();
  if (PyDict_Check(labels.ptr())) return qo::py::Steal<py::dict>(PyDict_Copy(labels.ptr()));
  return py::dict(qo::py::Imported(qo::py::ImportName::kBuiltinsDict)(labels));
}

MetricPoint MetricToPoint(const Metric& metric, MetricType type) {
  MetricPoint p;
  p.name = metric.name;
  p.type = type;
  p.value = metric.value;
  p.timestamp = metric.timestamp;
  p.labels = CopyLabels(metric.labels);
  // A default py::object holds a null pointer, not None, so the three absent fields are set to
  // None explicitly.
  p.bucket_bounds = py::none();
  p.bucket_counts = py::none();
  p.quantile_values = py::none();
  return p;
}

}  // namespace qo::mod::observability

namespace qo::modules {

void BindObservabilityMetricsBase(py::module_& m) {
  using qo::mod::observability::Metric;
  using qo::mod::observability::MetricPoint;
  using qo::mod::observability::MetricType;
  m.doc() = "Metric records: `MetricType`, `Metric` (an instrument's report) and `MetricPoint` (an exported sample).";
  qo::py::Enum<MetricType>(m, "MetricType",
                           {{MetricType::kCounter, "COUNTER", "counter"},
                            {MetricType::kGauge, "GAUGE", "gauge"},
                            {MetricType::kHistogram, "HISTOGRAM", "histogram"},
                            {MetricType::kSummary, "SUMMARY", "summary"}},
                           qo::py::EnumKind::kPlain, "The kind of a metric point.");
  qo::py::Record<Metric>(m, "Metric", "A named value taken at a moment, with labels and an optional unit and description.")
      .field("name", &Metric::name)
      .field("value", &Metric::value)
      .field("timestamp", &Metric::timestamp)
      .field("labels", &Metric::labels)
      .field("unit", &Metric::unit, qo::py::kNone)
      .field("description", &Metric::description, qo::py::kNone);
  qo::py::Record<MetricPoint>(m, "MetricPoint",
                              "An exported metric sample; histogram points also carry per-bucket counts and the "
                              "0.5, 0.95 and 0.99 quantile estimates.")
      .field("name", &MetricPoint::name)
      .field("type", &MetricPoint::type)
      .field("value", &MetricPoint::value)
      .field("timestamp", &MetricPoint::timestamp)
      .field("labels", &MetricPoint::labels)
      .field("bucket_bounds", &MetricPoint::bucket_bounds, qo::py::kNone)
      .field("bucket_counts", &MetricPoint::bucket_counts, qo::py::kNone)
      .field("quantile_values", &MetricPoint::quantile_values, qo::py::kNone);
}

}  // namespace qo::modules
