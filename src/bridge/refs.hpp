// The references the C API hands back, as pybind11 objects, and the interned names of literals: the
// ground every other part of the bridge reads and calls objects through (values.hpp hands them on
// to module code with the value helpers).
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

namespace qo::py {
namespace py = pybind11;

// The interned str of `text`, made once and kept for the process. REQUIRES: `text` is a literal
// (its address identifies it).
PyObject* Name(const char* text);

// A new reference a C API call returned, as an object of type T (py::object unless named:
// Steal<py::dict>(PyDict_Copy(d))); for a null result (the call failed) the pending Python error is
// thrown. Every new reference module code takes from the C API goes through here: a null taken as an
// object is a crash at its first use. REQUIRES: a null `result` comes with a Python error set (not
// for calls such as PyIter_Next that give null without one).
template <typename T = py::object>
inline T Steal(PyObject* result) {
  if (result == nullptr) [[unlikely]] throw py::error_already_set();
  return py::reinterpret_steal<T>(result);
}

// A borrowed reference a C API call returned, as an object holding its own reference.
// REQUIRES: `borrowed` is not null.
inline py::object Borrow(PyObject* borrowed) { return py::reinterpret_borrow<py::object>(borrowed); }

}  // namespace qo::py
