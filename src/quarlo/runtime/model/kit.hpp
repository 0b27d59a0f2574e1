// Small helpers shared by the model runtime's module files (not a Python module): the "absent"
// sentinel and the async-iterator steps. Direct reads of
// the contract records' fields are the bridge's RecordView (bridge/record_view.hpp).
//
// Concurrency: everything here needs the GIL and runs on the event-loop thread. The cached objects
// are created at import (bind) time and leaked on purpose.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/plain.hpp"
#include "bridge/record_view.hpp"

namespace qo::mod::runtime::model {
namespace py = pybind11;
}  // namespace qo::mod::runtime::model

namespace qo::mod::runtime::model::kit {

// A sentinel object standing for "attribute absent".
inline py::handle Missing() {
  static PyObject* missing = [] {
    PyObject* o = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    if (o == nullptr) throw py::error_already_set();
    return o;
  }();
  return missing;
}

}  // namespace qo::mod::runtime::model::kit

namespace qo::mod::runtime::model::kit {

// The next item of an async iterator, or nullopt at its end (StopAsyncIteration). Other errors,
// cancellation included, propagate.
inline qo::py::Task<std::optional<py::object>> NextItem(py::object iterator) {
  static py::handle anext = qo::py::Name("__anext__");
  py::object awaitable = iterator.attr(anext)();
  try {
    py::object item = co_await qo::py::Await(std::move(awaitable));
    co_return std::optional<py::object>(std::move(item));
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_StopAsyncIteration)) co_return std::nullopt;
    throw;
  }
}

// aiter(obj), raising Python's TypeError for an object that is not asynchronously iterable.
inline py::object AIter(py::handle obj) {
  PyObject* it = PyObject_GetAIter(obj.ptr());
  if (it == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(it);
}

}  // namespace qo::mod::runtime::model::kit

