// quarlo.observability.metrics.base: the metric records. `Metric` is what an instrument reports about
// itself; `MetricPoint` is the sample that leaves the process (its field names and order are the
// exporters' shared format).
//
// Concurrency: plain data; needs the GIL.
#pragma once

#include <optional>
#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::observability {
namespace py = pybind11;

enum class MetricType { kCounter, kGauge, kHistogram, kSummary };

struct Metric {
  std::string name;
  double value = 0.0;
  py::object timestamp;
  py::object labels;  // dict of str -> str
  std::optional<std::string> unit;
  std::optional<std::string> description;
};

struct MetricPoint {
  std::string name;
  MetricType type = MetricType::kGauge;
  double value = 0.0;
  py::object timestamp;
  py::object labels;
  py::object bucket_bounds;    // list of float or None
  py::object bucket_counts;    // list of int or None
  py::object quantile_values;  // dict of float -> float or None
};

// A MetricPoint of `metric` with type `type`: name, value and timestamp taken over, labels copied,
// bucket and quantile fields absent. `metric` is unchanged.
MetricPoint MetricToPoint(const Metric& metric, MetricType type);

// A new dict holding the entries of `labels` (a label map given by a caller), or an empty dict.
py::dict CopyLabels(py::handle labels);

}  // namespace qo::mod::observability

QO_PY_ENUM(qo::mod::observability::MetricType);
