// Argument parsing and label merging of the metric instruments' fast update methods.
#include "quarlo/observability/metrics/instruments.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::observability {

void ParseUpdateArgs(const char* method, const char* first, bool first_required, bool takes_labels,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, UpdateArgs* out) {
  const Py_ssize_t max_args = takes_labels ? 2 : 1;
  PyObject* given[2] = {nullptr, nullptr};
  if (nargs > max_args) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(method) + "() takes at most " + std::to_string(max_args) +
                                              " argument" + (max_args == 1 ? "" : "s") + " (" + std::to_string(nargs) +
                                              " given)");
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) given[i] = args[i];
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < nkw; ++i) {
    std::string spill;
    std::string_view key = qo::py::Utf8View(PyTuple_GET_ITEM(kwnames, i), spill);
    int slot = key == first ? 0 : (takes_labels && key == "labels") ? 1 : -1;
    if (slot < 0) {
      qo::py::RaiseBuiltin(PyExc_TypeError, std::string(method) + "() got an unexpected keyword argument '" +
                                                std::string(key) + "'");
    }
    if (given[slot] != nullptr) {
      qo::py::RaiseBuiltin(PyExc_TypeError, std::string(method) + "() got multiple values for argument '" +
                                                std::string(key) + "'");
    }
    given[slot] = args[nargs + i];
  }
  if (given[0] == nullptr) {
    if (first_required) {
      qo::py::RaiseBuiltin(PyExc_TypeError,
                           std::string(method) + "() missing required argument '" + first + "' (pos 1)");
    }
  } else {
    // Any number, applied unchanged (NaN and the infinities too); text, a bool or None is refused
    // naming the parameter.
    out->number = qo::py::ReadNumber(py::handle(given[0]), first);
  }
  out->labels = given[1];
}

void CheckLabelDict(PyObject* labels) {
  if (labels == nullptr || labels == Py_None) return;
  if (!PyDict_Check(labels)) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "labels must be a dict of text to text or None, not " +
                                              qo::py::TypeName(labels));
  }
  // Owned pairs: a label's __repr__ (in the error below) may change the dict.
  for (const auto& [key_ref, value_ref] : qo::py::DictPairs(labels)) {
    PyObject* key = key_ref.ptr();
    PyObject* value = value_ref.ptr();
    if (!PyUnicode_Check(key) || !PyUnicode_Check(value)) {
      qo::py::RaiseBuiltin(PyExc_TypeError, "labels must map text to text; got " + qo::py::Repr(key) + ": " +
                                                qo::py::Repr(value));
    }
    // Labels leave the process with the exported points: they must be valid UTF-8.
    std::string spill;
    qo::py::Utf8View(key, spill);
    if (!spill.empty()) qo::py::Utf8Strict(key, "label name");  // raises
    qo::py::Utf8View(value, spill);
    if (!spill.empty()) qo::py::Utf8Strict(value, "label value");  // raises
  }
}

void MergeLabelDict(PyObject* labels, qo::telemetry::LabelMap& map) {
  if (labels == nullptr || labels == Py_None) return;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  std::string key_spill, value_spill;  // REQUIRES: CheckLabelDict passed, so nothing spills
  while (PyDict_Next(labels, &pos, &key, &value)) {
    map.Set(qo::py::Utf8View(key, key_spill), qo::py::Utf8View(value, value_spill));
  }
}

}  // namespace qo::mod::observability
