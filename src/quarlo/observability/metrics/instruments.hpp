// Shared helpers of the metric instrument modules (counters, gauges, histograms).
//
// Concurrency: needs the GIL.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "lib/telemetry/labels.hpp"
#include "quarlo/observability/metrics/base.hpp"
#include "quarlo/observability/utils/time_utils.hpp"

namespace qo::observability {
namespace py = pybind11;

// The entries of a caller's label map (a dict of text to text, or None) in its order.
inline std::vector<qo::telemetry::LabelMap::Entry> LabelEntries(py::handle labels) {
  std::vector<qo::telemetry::LabelMap::Entry> out;
  if (labels.is_none()) return out;
  if (!PyDict_Check(labels.ptr())) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "labels must be a dict of text to text or None, not " + qo::py::TypeName(labels));
  }
  for (auto [k, v] : py::reinterpret_borrow<py::dict>(labels)) {
    if (!PyUnicode_Check(k.ptr()) || !PyUnicode_Check(v.ptr())) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "labels must map text to text; got " + qo::py::Repr(k) + ": " +
                                                qo::py::Repr(v));
    }
    out.emplace_back(py::cast<std::string>(k), py::cast<std::string>(v));
  }
  return out;
}

inline py::dict LabelDict(const qo::telemetry::LabelMap& labels) {
  py::dict out;
  for (const auto& [k, v] : labels.entries()) out[py::str(k)] = py::str(v);
  return out;
}

// The instrument's report: name, value, the current UTC time, a copy of the labels.
inline py::object MakeMetric(const std::string& name, double value, const qo::telemetry::LabelMap& labels,
                             std::optional<std::string> unit = std::nullopt) {
  Metric metric;
  metric.name = name;
  metric.value = value;
  metric.timestamp = NowUtc();
  metric.labels = LabelDict(labels);
  metric.unit = std::move(unit);
  return py::cast(std::move(metric));
}

}  // namespace qo::observability
