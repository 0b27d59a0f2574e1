// Steps of an async iterator from C++ coroutines: aiter(obj) and the next item.
//
//   py::object it = qo::py::AIter(stream);
//   while (std::optional<py::object> item = co_await qo::py::NextItem(it)) { ... }
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

#include "bridge/async.hpp"
#include "bridge/refs.hpp"

namespace qo::py {

// aiter(obj), raising Python's TypeError for an object that is not asynchronously iterable.
inline pybind11::object AIter(pybind11::handle obj) {
  PyObject* it = PyObject_GetAIter(obj.ptr());
  if (it == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::object>(it);
}

// The next item of an async iterator, or nullopt at its end (StopAsyncIteration). Other errors,
// cancellation included, propagate.
inline Task<std::optional<pybind11::object>> NextItem(pybind11::object iterator) {
  static pybind11::handle anext = Name("__anext__");
  try {
    pybind11::object awaitable = iterator.attr(anext)();
    pybind11::object item = co_await Await(std::move(awaitable));
    co_return std::optional<pybind11::object>(std::move(item));
  } catch (pybind11::error_already_set& e) {
    if (e.matches(PyExc_StopAsyncIteration)) co_return std::nullopt;
    throw;
  }
}

}  // namespace qo::py
