// Shared helpers of the metric instrument modules (counters, gauges, histograms).
//
// The update methods (`record`, `increment`, `set`, ...) run on every tool call and request, so they
// are bound as METH_FASTCALL method descriptors that parse their two arguments by hand instead of
// going through pybind11's general dispatcher; errors still leave through the bridge.
//
// Concurrency: needs the GIL.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/instance.hpp"
#include "lib/telemetry/labels.hpp"
#include "quarlo/observability/metrics/base.hpp"
#include "quarlo/observability/utils/time_utils.hpp"

namespace qo::mod::observability {
namespace py = pybind11;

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

// Arguments of an update method: one number (`first`, required unless it has a default) and, for
// `record`, an optional label dict.
struct UpdateArgs {
  double number = 1.0;
  PyObject* labels = nullptr;  // borrowed; null or None when absent
};

// Parses (first[, labels]) by position or keyword, with Python's own messages for misuse.
// Throws the pending Python error on failure.
void ParseUpdateArgs(const char* method, const char* first, bool first_required, bool takes_labels,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, UpdateArgs* out);

// Checks that `labels` is None or a dict of text to text, then merges it into `map`. Nothing is
// merged when an entry is refused (TypeError).
void MergeLabelDict(PyObject* labels, qo::telemetry::LabelMap& map);
void CheckLabelDict(PyObject* labels);

template <class T, void (*Body)(T&, const UpdateArgs&)>
struct FastUpdate {
  static PyObject* Call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    try {
      T* obj = qo::py::ValueOrNull<T>(self);
      if (obj == nullptr) qo::py::RaiseBuiltin(PyExc_TypeError, "instrument is not initialised");
      UpdateArgs parsed;
      ParseUpdateArgs(def.ml_name, first_name, first_required, takes_labels, args, nargs, kwnames, &parsed);
      Body(*obj, parsed);
      Py_RETURN_NONE;
    } catch (...) {
      qo::py::SetPythonError(::qo::py::CurrentError());
      return nullptr;
    }
  }
  static inline const char* first_name = "value";
  static inline bool first_required = true;
  static inline bool takes_labels = false;
  static inline PyMethodDef def = {nullptr, nullptr, 0, nullptr};
};

// Installs Body as method `name(first[, labels])` of `cls`.
template <class T, void (*Body)(T&, const UpdateArgs&)>
void DefUpdate(py::handle cls, const char* name, const char* first, bool first_required, bool takes_labels,
               const char* doc) {
  using F = FastUpdate<T, Body>;
  F::first_name = first;
  F::first_required = first_required;
  F::takes_labels = takes_labels;
  F::def = {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&F::Call)),
            METH_FASTCALL | METH_KEYWORDS, doc};
  py::setattr(cls, name, qo::py::Steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &F::def)));
}

}  // namespace qo::mod::observability
