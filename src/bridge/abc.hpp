// Abstract interfaces as real abc.ABC classes: instantiating a class that leaves an abstract
// operation undefined raises Python's own TypeError, inspect.isabstract works, and register()
// makes a C++ implementation a virtual subclass.
//
//   py::object cls = MakeAbstractClass(m, "Middleware", "doc");
//   AbstractAsyncMethod(cls, "process", "self, request, handler", "doc");
//   AbstractMethod(cls, "name", "self", "doc");            // plain
//   AbstractProperty(cls, "model", "doc");
//   DefAsync(cls, "close", impl, "self", "doc");            // a concrete default
//   DefMethod(cls, "describe", fn, py::arg("self"), "doc");
//   FinishAbstractClass(cls);
//
// Concurrency: import time, GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>
#include <utility>

#include "bridge/function.hpp"

namespace qo::py {
namespace py = pybind11;

// A new class `name` deriving from abc.ABC (plus `bases`), stored as m.<name>.
py::object MakeAbstractClass(py::module_& m, const char* name, const char* doc, py::tuple bases = py::tuple());

// An abstract `async def name(params)` whose body returns None.
void AbstractAsyncMethod(py::handle cls, const char* name, const char* params, const char* doc);

// An abstract plain method `def name(params)` whose body returns None.
void AbstractMethod(py::handle cls, const char* name, const char* params, const char* doc);

// An abstract read-only property.
void AbstractProperty(py::handle cls, const char* name, const char* doc);

// Adds a read-only property whose getter `fn` (a callable object) takes self.
void DefPlainProperty(py::handle cls, const char* name, py::handle fn, const char* doc);

// The same with a C++ callable taking self (function pointer, member function pointer or lambda):
// the getter is a fast positional builtin (see function.hpp).
template <class F, std::enable_if_t<!std::is_base_of_v<py::handle, std::decay_t<F>>, int> = 0>
void DefPlainProperty(py::handle cls, const char* name, F&& fn, const char* doc) {
  py::object getter = MakeFast(name, std::forward<F>(fn));
  DefPlainProperty(cls, name, getter, doc);
}

// Recomputes the class's abstract operations after they were added.
void FinishAbstractClass(py::handle cls);

// Makes `cls` a virtual subclass of the interface `interface` through ABCMeta.register itself, so an
// interface that declares an operation named `register` of its own still takes it.
void RegisterImplementation(py::handle interface, py::handle cls);

}  // namespace qo::py
