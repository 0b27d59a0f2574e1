// Awaiting an async method read by shape, with a short cut for the bridge's own coroutine methods.
//
//   py::object scores = co_await qo::py::AwaitMethod(evaluator, kEvaluate, context);
//
// Concurrency: event-loop thread, GIL held (from inside a bridge coroutine).
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "bridge/async.hpp"
#include "bridge/refs.hpp"

namespace qo::py {
namespace py = pybind11;

// The C++ implementation behind method `name` of `obj` when that method is an `async def` shim the
// bridge made (DefAsync, DefAsyncImmediate) taking exactly `nargs` positional arguments after self,
// and the instance cannot shadow it (its type has no instance dictionary); null otherwise. `*immediate` tells whether the implementation returns the
// result itself (DefAsyncImmediate) rather than an awaitable. Borrowed; the shims live for the process.
PyObject* ShimImpl(py::handle obj, PyObject* name, int nargs, bool* immediate);

// Records `shim` as a shim over `impl` (both kept for the process). Called by DefAsync and
// DefAsyncImmediate.
void RegisterShim(py::handle shim, py::handle impl, bool immediate);

// `co_await AwaitMethod(obj, name, args...)`: awaits obj.<name>(args...), an async method read by
// shape. When the method is one of the bridge's own shims it calls the C++ implementation directly
// (no Python frame or coroutine object in between); any other method, a Python override included,
// is called and awaited as Python would. REQUIRES: `name` is interned (Name()).
template <class... Args>
PyAwaiter AwaitMethod(py::handle obj, PyObject* name, Args&&... args) {
  bool immediate = false;
  if (PyObject* impl = ShimImpl(obj, name, static_cast<int>(sizeof...(Args)), &immediate)) {
    py::object out = py::handle(impl)(obj, std::forward<Args>(args)...);
    if (immediate) return PyAwaiter::Ready(std::move(out));
    return PyAwaiter(std::move(out));
  }
  py::object method = Steal(PyObject_GetAttr(obj.ptr(), name));
  return PyAwaiter(method(std::forward<Args>(args)...));
}

// `co_await AwaitMethodKeyword(obj, name, keyword, value, args...)`: awaits
// obj.<name>(args..., keyword=value), the usual shape of a component operation with a keyword-only
// argument (tenant=...). The bridge's own shims take the call straight to their implementation, as
// AwaitMethod does. REQUIRES: `name` and `keyword` are interned (Name()); `keyword` is the method's
// last parameter and every parameter before it is given in `args`.
template <class... Args>
PyAwaiter AwaitMethodKeyword(py::handle obj, PyObject* name, PyObject* keyword, py::handle value, Args&&... args) {
  bool immediate = false;
  if (PyObject* impl = ShimImpl(obj, name, static_cast<int>(sizeof...(Args)) + 1, &immediate)) {
    py::object out = py::handle(impl)(obj, std::forward<Args>(args)..., value);
    if (immediate) return PyAwaiter::Ready(std::move(out));
    return PyAwaiter(std::move(out));
  }
  py::object method = Steal(PyObject_GetAttr(obj.ptr(), name));
  if (!method) throw py::error_already_set();
  py::tuple positional = py::make_tuple(std::forward<Args>(args)...);
  py::dict keywords;
  if (PyDict_SetItem(keywords.ptr(), keyword, value.ptr()) < 0) throw py::error_already_set();
  return PyAwaiter(Steal(PyObject_Call(method.ptr(), positional.ptr(), keywords.ptr())));
}

}  // namespace qo::py
