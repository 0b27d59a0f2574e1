#include "bridge/static_untrack.hpp"

namespace qo::py {
namespace {

// Types whose instances never track themselves again once untracked, whose references are fixed
// when they are made, and whose deallocators accept an untracked instance. (An instance method's
// deallocator unlinks it from the collector's list unchecked: untracked, it would crash the host
// when freed, so it stays tracked.)
bool IsFixedLeafType(PyObject* op) { return PyCFunction_CheckExact(op) || PyCapsule_CheckExact(op); }

// Whether `op` can never be part of a cycle the collector must find.
bool OutOfCollectorForGood(PyObject* op) {
  if (!PyObject_IS_GC(op)) return true;
  return !PyObject_GC_IsTracked(op) && IsFixedLeafType(op);
}

int FlagHeld(PyObject* referent, void* found) {
  if (!OutOfCollectorForGood(referent)) {
    *static_cast<bool*>(found) = true;
    return 1;
  }
  return 0;
}

// Untracks `op` (a tracked object of a fixed leaf type) when its traverse visits nothing the
// collector may track.
void UntrackIfLeaf(PyObject* op) {
  if (!PyObject_GC_IsTracked(op)) return;
  bool found = false;
  if (traverseproc traverse = Py_TYPE(op)->tp_traverse) traverse(op, &FlagHeld, &found);
  if (!found) PyObject_GC_UnTrack(op);
}

// A pybind11 function: a builtin function whose self is a capsule (3.13 tracks capsules; one that
// refers to nothing is a leaf as well).
void UntrackFunction(PyObject* op) {
  if (!PyCFunction_CheckExact(op) || !PyObject_GC_IsTracked(op)) return;
  PyObject* self = PyCFunction_GET_SELF(op);
  if (self == nullptr || !PyCapsule_CheckExact(self)) return;
  if (PyObject_IS_GC(self)) UntrackIfLeaf(self);
  UntrackIfLeaf(op);
}

void UntrackMember(PyObject* value);

int UntrackReferent(PyObject* referent, void*) {
  UntrackMember(referent);
  return 0;
}

void UntrackMember(PyObject* value) {
  if (PyInstanceMethod_Check(value)) {
    UntrackFunction(PyInstanceMethod_GET_FUNCTION(value));
  } else if (Py_IS_TYPE(value, &PyProperty_Type)) {
    // The property itself stays tracked (its documentation is assignable); its accessors need not.
    Py_TYPE(value)->tp_traverse(value, &UntrackReferent, nullptr);
  } else {
    UntrackFunction(value);
  }
}

void UntrackNamespace(PyObject* dict) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) UntrackMember(value);
}

}  // namespace

void UntrackBoundFunctions(PyObject* module) {
  PyObject* dict = PyModule_GetDict(module);
  if (dict == nullptr) {
    PyErr_Clear();
    return;
  }
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (PyType_Check(value) && PyType_HasFeature(reinterpret_cast<PyTypeObject*>(value), Py_TPFLAGS_HEAPTYPE)) {
      if (PyObject* members = reinterpret_cast<PyTypeObject*>(value)->tp_dict) UntrackNamespace(members);
    } else {
      UntrackMember(value);
    }
  }
}

}  // namespace qo::py
