// Where a method of an object is defined, read as attribute look-up finds it.
#include "bridge/overrides.hpp"

#include "bridge/values.hpp"

namespace qo::py {
namespace {

// Who defines a name for an object: its own __dict__, a class of its MRO, or nobody.
struct Definer {
  bool instance = false;
  PyTypeObject* type = nullptr;  // borrowed from the MRO
  bool Found() const { return instance || type != nullptr; }
};

// Whether `dict` (a dict, or null) holds `name`. A failing comparison of a key propagates.
bool DictHolds(PyObject* dict, PyObject* name) {
  if (dict == nullptr) return false;
  const int found = PyDict_Contains(dict, name);
  if (found < 0) throw pybind11::error_already_set();
  return found == 1;
}

// The class's own namespace, borrowed. Static built-in types keep theirs apart from tp_dict since
// 3.12; none of them defines a name this module is asked about, so null stands for them there.
PyObject* OwnDict(PyTypeObject* type) { return type->tp_dict; }

// The instance's own __dict__, or null when it has none (a new reference when there is one).
pybind11::object InstanceDict(pybind11::handle obj) {
  PyTypeObject* type = Py_TYPE(obj.ptr());
#if PY_VERSION_HEX >= 0x030C0000
  const bool has_dict = type->tp_dictoffset != 0 || (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0;
#else
  const bool has_dict = type->tp_dictoffset != 0;
#endif
  if (!has_dict) return {};
  PyObject* dict = PyObject_GenericGetDict(obj.ptr(), nullptr);
  if (dict == nullptr) {
    // A type whose instances carry no dict after all: nothing defined there.
    if (PyErr_ExceptionMatches(PyExc_AttributeError) || PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      return {};
    }
    throw pybind11::error_already_set();
  }
  return pybind11::reinterpret_steal<pybind11::object>(dict);
}

Definer DefinerOf(pybind11::handle obj, PyObject* instance_dict, PyObject* name) {
  Definer d;
  if (DictHolds(instance_dict, name)) {
    d.instance = true;
    return d;
  }
  PyObject* mro = Py_TYPE(obj.ptr())->tp_mro;
  if (mro == nullptr) return d;
  const Py_ssize_t n = PyTuple_GET_SIZE(mro);
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto* type = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    if (DictHolds(OwnDict(type), name)) {
      d.type = type;
      return d;
    }
  }
  return d;
}

}  // namespace

bool OptionalOperationFits(pybind11::handle obj, const char* optional, std::initializer_list<const char*> interface) {
  pybind11::object own = InstanceDict(obj);
  const Definer shortcut = DefinerOf(obj, own.ptr(), Name(optional));
  if (!shortcut.Found()) return false;
  if (shortcut.instance) return true;  // set on the object itself: as deep as anything can be
  for (const char* method : interface) {
    const Definer d = DefinerOf(obj, own.ptr(), Name(method));
    if (!d.Found()) continue;
    if (d.instance) return false;
    if (d.type != shortcut.type && PyType_IsSubtype(shortcut.type, d.type) == 0) return false;
  }
  return true;
}

bool KeepsOperations(pybind11::handle obj, PyTypeObject* base, std::initializer_list<const char*> interface) {
  if (base == nullptr) return false;
  PyTypeObject* type = Py_TYPE(obj.ptr());
  if (type != base && PyType_IsSubtype(type, base) == 0) return false;
  pybind11::object own = InstanceDict(obj);
  if (type == base && !own) return true;
  for (const char* method : interface) {
    const Definer d = DefinerOf(obj, own.ptr(), Name(method));
    if (!d.Found()) continue;
    if (d.instance) return false;
    // base's own, or inherited by base from one of its bases
    if (d.type != base && PyType_IsSubtype(base, d.type) == 0) return false;
  }
  return true;
}

}  // namespace qo::py
