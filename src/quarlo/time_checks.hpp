// Records whose time fields (time-outs, delays, intervals, time-to-live values) refuse NaN when they
// are made: NaN orders against nothing, so a limit of NaN neither passes nor holds, and a timer armed
// for one spins its loop. The check runs after the record's own constructor (CheckAfterInit), and the
// constructor keeps the signature it showed before the check wrapped it.
//
//   qo::mod::time_checks::CheckTimesAfterInit(cls, "TimeoutPolicy", [](const TimeoutPolicy& t) {
//     qo::py::ReadTime(t.stage_timeout_ms, "TimeoutPolicy stage_timeout_ms", {.negative_ok = true});
//   });
//
// Fields held as doubles go through qo::py::ReadTime's double form, fields held as Python objects (None
// allowed) through qo::py::ReadTime with kKeptAsGiven (bridge/numbers.hpp); count fields held as Python
// objects through qo::py::CheckCount with kKeptAsGiven, and a field that holds a record of times
// through RefuseNumberFor below.
//
// Concurrency: at bind time, GIL held.
#pragma once

#include <string>
#include <utility>

#include "bridge/bridge.hpp"

namespace qo::mod::time_checks {
namespace py = pybind11;

// For a field that holds a record of times (a TimeoutPolicy): a number given in its place (NaN, 30)
// is no such record. TypeError "<what> must be <record>, not <repr>"; a bool, None and any other
// object pass, their shape the reader's to use.
inline void RefuseNumberFor(py::handle value, const char* what, const char* record) {
  PyObject* v = value.ptr();
  if (PyFloat_Check(v) || (PyLong_Check(v) && !PyBool_Check(v))) {
    qo::py::RaiseBuiltin(PyExc_TypeError, std::string(what) + " must be " + record + ", not " + qo::py::ShownRepr(value));
  }
}

template <class T, class F>
void CheckTimesAfterInit(py::class_<T>& cls, const char* name, F check) {
  py::object before = qo::py::AttrOr(cls.attr("__init__"), "__text_signature__", py::none());
  qo::py::CheckAfterInit(cls, name, std::move(check));
  if (!PyUnicode_Check(before.ptr())) return;
  std::string text = qo::py::Utf8(before);  // "(self, a, b=1)", self perhaps marked "$self"
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return;
  text = text.substr(1, text.size() - 2);
  if (!text.empty() && text.front() == '$') text.erase(0, 1);
  qo::py::SetTextSignature(cls.attr("__init__"), text);
}

// The same for the record class bound for T and stored as scope.<name>.
template <class T, class F>
void CheckTimesAfterInit(py::handle scope, const char* name, F check) {
  auto cls = py::reinterpret_borrow<py::class_<T>>(scope.attr(name));
  CheckTimesAfterInit(cls, name, std::move(check));
}

}  // namespace qo::mod::time_checks
