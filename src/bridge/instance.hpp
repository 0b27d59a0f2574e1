// The C++ value behind a pybind11-bound instance, for slots that run outside pybind11's dispatch
// (tp_traverse and tp_clear, METH_FASTCALL methods).
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <typeindex>

namespace qo::py {

// The value of `self`, an instance of a class bound for T, or null while its constructor has not
// run yet: the garbage collector may visit an instance between its allocation and its __init__, and
// py::cast would throw there.
template <class T>
T* ValueOrNull(PyObject* self) {
  auto* inst = reinterpret_cast<pybind11::detail::instance*>(self);
  // An instance of a Python subclass is visible to the collector before pybind11 has allocated its
  // value-and-holder layout (allocation is zeroed, so neither layout is set yet).
  if (!inst->simple_layout && inst->nonsimple.values_and_holders == nullptr) return nullptr;
  auto vh = inst->get_value_and_holder();
  if (!vh.holder_constructed()) return nullptr;
  return vh.template value_ptr<T>();
}

// The class bound for T, or null while none is: a module not imported yet has bound nothing, and
// every test below then rightly answers "not that class" without importing it. Borrowed: pybind11
// keeps its classes for the process. Found once, then a load.
template <class T>
PyTypeObject* BoundType() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    const auto* info = pybind11::detail::get_type_info(std::type_index(typeid(T)));
    if (info == nullptr) return nullptr;  // not bound (yet)
    type = info->type;
  }
  return type;
}

// Whether obj's type is exactly the class bound for T (no subclass), whether or not its __init__
// has run.
template <class T>
bool IsExactly(pybind11::handle obj) {
  PyTypeObject* type = BoundType<T>();
  return type != nullptr && Py_TYPE(obj.ptr()) == type;
}

// Whether obj is an instance of the class bound for T or of a subclass (a type test, as
// PyObject_TypeCheck: no __instancecheck__ runs).
template <class T>
bool IsInstance(pybind11::handle obj) {
  PyTypeObject* type = BoundType<T>();
  return type != nullptr && PyObject_TypeCheck(obj.ptr(), type);
}

// The C++ value behind `obj` when obj's type is exactly the class bound for T (no subclass), else
// null. Borrowed from `obj`. A fast path for hot loops: it skips pybind11's type lookup by name.
template <class T>
const T* AsExactly(pybind11::handle obj) {
  if (!IsExactly<T>(obj)) return nullptr;
  return ValueOrNull<T>(obj.ptr());
}

}  // namespace qo::py
