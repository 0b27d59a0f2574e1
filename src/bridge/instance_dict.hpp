// Reading an attribute an object set on itself straight from its instance __dict__, for hot paths
// that would otherwise pay a full attribute lookup (type MRO, descriptors, __getattr__ hooks).
//
// Concurrency: needs the GIL.
#pragma once

#include <pybind11/pybind11.h>

namespace qo::py {
namespace py = pybind11;

// Whether instances of `type` carry a __dict__ of their own.
inline bool HasInstanceDict(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030C0000
  return type->tp_dictoffset != 0 || (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0;
#else
  return type->tp_dictoffset != 0;
#endif
}

// obj.__dict__[name] as a new reference, or null (no error set) when `obj` has no instance dict or
// the dict has no such entry. Class attributes and descriptors are not consulted.
inline PyObject* InstanceDictGet(py::handle obj, PyObject* name) {
  PyObject** dict = _PyObject_GetDictPtr(obj.ptr());
  if (dict == nullptr || *dict == nullptr) return nullptr;
  PyObject* value = PyDict_GetItemWithError(*dict, name);
  if (value == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  Py_INCREF(value);
  return value;
}

}  // namespace qo::py
