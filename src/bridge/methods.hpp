// Hot-path methods on pybind11 classes as plain CPython method and getset descriptors: no pybind11
// dispatcher, no argument casters, the C++ object reached straight from the instance.
//
//   static PyMethodDef kAllow = {"allow_request", &AllowRequest, METH_NOARGS, "doc"};
//   qo::py::AddMethod(cls, &kAllow);
//   Breaker* b = qo::py::SelfPtr<Breaker>(self);   // null with TypeError set when uninitialised
//
// Concurrency: needs the GIL. The PyMethodDef / PyGetSetDef must live for the process (static).
#pragma once

#include <pybind11/pybind11.h>

namespace qo::py {
namespace py = pybind11;

// The C++ object of a pybind11 instance of a single-base class (or of a Python subclass of it).
// Null with TypeError set when `self` is not an instance of the class bound for T (a foreign object
// handed to an unbound method, e.g. Class.method(other)) or when the instance's __init__ never ran.
template <class T>
T* SelfPtr(PyObject* self) {
  static PyTypeObject* bound = nullptr;  // T's class, found once it is bound
  if (bound == nullptr) {
    if (const py::detail::type_info* info = py::detail::get_type_info(typeid(T))) bound = info->type;
  }
  if (bound == nullptr || !PyObject_TypeCheck(self, bound)) {
    PyErr_Format(PyExc_TypeError, "this method of '%s' objects does not apply to a '%s' object",
                 bound != nullptr ? bound->tp_name : "?", Py_TYPE(self)->tp_name);
    return nullptr;
  }
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  auto v_h = inst->get_value_and_holder(nullptr, false);
  if (!v_h || !v_h.holder_constructed()) {
    PyErr_Format(PyExc_TypeError, "%s instance is not initialised (its __init__ was not called)",
                 Py_TYPE(self)->tp_name);
    return nullptr;
  }
  return v_h.value_ptr<T>();
}

// Installs `def` as a method descriptor of `cls`.
void AddMethod(py::handle cls, PyMethodDef* def);

// Installs `def` as a getset descriptor (a property) of `cls`.
void AddGetSet(py::handle cls, PyGetSetDef* def);

// Defines `async def name(params)` on `scope` whose body returns impl(...) with the same arguments,
// for operations that are asynchronous by interface but finish without suspending: no C++
// coroutine is made, the body is one call of `impl` (a fast positional builtin, usually MakeFast).
// inspect.iscoroutinefunction and inspect.signature behave as for Python code.
void DefAsyncImmediate(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc);

}  // namespace qo::py
