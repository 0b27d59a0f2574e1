// Owned snapshots of a container's items, for a loop whose body can run Python code: the user's
// __str__, __float__, __eq__ or __hash__ may empty or shrink the very list or dict being walked,
// and a borrowed item (a pybind11 handle over a list or dict, PyList_GET_ITEM, PyDict_Next) would
// then be freed memory. The snapshot holds every item by a reference of its own, so the loop sees
// the items as they were when it began, whatever the body does to the container.
//
// Where a copy of a long list costs (a tuple of a million items is milliseconds of a loop step, and
// as much again to free), the loop walks the list by index instead, reads its size again after each
// call that can run Python code and holds each item by Borrow while it reads it: it then sees the
// list as it is at each step.
//
// Concurrency: GIL held.
#pragma once

#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

namespace qo::py {
namespace py = pybind11;

// set.add(value), raising what set.add raises (an unhashable value, a __hash__ or __eq__ that raises),
// where pybind11's set::add leaves that error pending for the caller's return to trip over.
inline void SetAdd(py::handle set, py::handle value) {
  if (PySet_Add(set.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

// The (key, value) pairs of `dict` (a dict or a subclass of one), each pair owned; none for any other
// object, as a walk of it by PyDict_Next gives none.
inline std::vector<std::pair<py::object, py::object>> DictPairs(py::handle dict) {
  std::vector<std::pair<py::object, py::object>> pairs;
  if (!PyDict_Check(dict.ptr())) return pairs;
  pairs.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict.ptr())));
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  // No Python code runs inside this loop: each pair is owned before anything is called.
  while (PyDict_Next(dict.ptr(), &pos, &key, &value)) {
    pairs.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(value));
  }
  return pairs;
}

// A tuple of the items of `list` (any sequence or iterable, as tuple() takes it): a loop over it by
// handle reads items the tuple owns.
inline py::tuple ItemsCopy(py::handle list) {
  PyObject* copy = PySequence_Tuple(list.ptr());
  if (copy == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::tuple>(copy);
}

// PySequence_Fast's reading of `seq` (TypeError `message` for a value that is not iterable), as a
// tuple: a copy when `seq` is a list, so that the items stay the loop's whatever the list becomes.
inline py::tuple FastCopy(py::handle seq, const char* message) {
  PyObject* fast = PySequence_Fast(seq.ptr(), message);
  if (fast == nullptr) throw py::error_already_set();
  if (PyTuple_CheckExact(fast)) return py::reinterpret_steal<py::tuple>(fast);
  PyObject* copy = PyList_AsTuple(fast);
  Py_DECREF(fast);
  if (copy == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::tuple>(copy);
}

}  // namespace qo::py
