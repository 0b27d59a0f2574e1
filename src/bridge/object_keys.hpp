// Python objects as keys of C++ hash maps: hash and equality as a dict applies them (hash(), then
// ==), for maps keyed by borrowed PyObject* that the caller keeps alive while the map lives:
//
//   std::unordered_map<PyObject*, int32_t, qo::py::ObjectHash, qo::py::ObjectEqual> index;
//
// An unhashable key or a failing comparison throws the pending Python error.
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace qo::py {

struct ObjectHash {
  size_t operator()(PyObject* key) const {
    Py_hash_t h = PyObject_Hash(key);
    if (h == -1 && PyErr_Occurred()) throw pybind11::error_already_set();
    return static_cast<size_t>(h);
  }
};

struct ObjectEqual {
  bool operator()(PyObject* a, PyObject* b) const {
    if (a == b) return true;
    int equal = PyObject_RichCompareBool(a, b, Py_EQ);
    if (equal < 0) throw pybind11::error_already_set();
    return equal == 1;
  }
};

}  // namespace qo::py
