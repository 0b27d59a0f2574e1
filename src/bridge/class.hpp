// The class kit: the one way to make classes from C++.
//
// Three forms (see abc.hpp for the first):
// - Interfaces: real abc.ABCMeta classes from the interface builder (abc.hpp: MakeAbstractClass,
//   AbstractMethod, AbstractAsyncMethod, AbstractProperty, FinishAbstractClass). C++
//   implementations register as virtual subclasses.
// - Concrete classes: pybind11 classes holding typed C++ state. A state that holds Python objects
//   takes part in GC through GcMembers<T, &T::a, ...>() when they are plain members, else through
//   GcType<T>() (T provides `int Traverse(visitproc, void*) const` and `void Clear()`); its slots
//   are safe from the moment the object exists, before and during its constructor. Methods reach
//   the state with Self<T>(self) (or a typed first parameter).
// - Plain Python classes, only for bases users subclass with their own __init__: MakeClass below.
//
// Methods: cls.def(...) with py::arg names for pybind11 classes, DefMethod (error.hpp) for any other
// class, DefAsync (async.hpp) for every coroutine method, DefAsyncImmediate (methods.hpp) for an
// `async def` whose body never suspends, AddMethod / AddGetSet (methods.hpp) for hot paths. The
// module finder gives every pybind11 function a signature and Python's argument errors
// (surface.hpp); a constructor is cls.def(py::init(...), py::arg(...)), with
// `cls.__signature__ = ClassSignature(params)` (plain.hpp) where the class signature shows
// annotations. Read-only properties: DefPlainProperty (abc.hpp), whose getter is any callable or a
// C++ callable taking self. New objects of a bound class from C++ values: NewInstance
// (new_instance.hpp).
//
// Concurrency: import time and calls on the thread holding the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <type_traits>
#include <utility>

#include "bridge/abc.hpp"
#include "bridge/entry_marks.hpp"
#include "bridge/error.hpp"
#include "bridge/gc_members.hpp"
#include "bridge/gil.hpp"
#include "bridge/instance.hpp"
#include "bridge/methods.hpp"
#include "bridge/plain.hpp"  // NewClass, which makes the classes of MakeClass and MakeProtocol

namespace qo::py {
namespace py = pybind11;

namespace internal {

// GC slots calling Traverse / Clear on the state once its constructor has run: both are safe from
// the moment the object exists (ValueOrNull is null until then).
// The instance dict of a class bound with py::dynamic_attr(): from 3.12 on, a Python subclass leaves
// the managed dict to the base class that declared it, so these slots visit and clear it (on 3.11
// the subclass's own slots do, and an instance of the bound class itself keeps what it holds in its
// C++ state).
inline int VisitManagedDict(PyObject* self, visitproc visit, void* arg) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyObject_VisitManagedDict(self, visit, arg);
#elif PY_VERSION_HEX >= 0x030C0000
  return _PyObject_VisitManagedDict(self, visit, arg);
#else
  (void)self, (void)visit, (void)arg;
  return 0;
#endif
}
inline void ClearManagedDict(PyObject* self) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject_ClearManagedDict(self);
#elif PY_VERSION_HEX >= 0x030C0000
  _PyObject_ClearManagedDict(self);
#else
  (void)self;
#endif
}

// Before 3.12 the interpreter has no call that visits a managed dict: the instance dict of an
// instance of the bound class itself is reached through its dict pointer, as pybind11's own slots
// do. An instance of a Python subclass is left alone there, since the subclass's own slots visit
// and clear its dict before they call these.
inline int VisitOwnDict(PyObject* self, PyTypeObject* bound, visitproc visit, void* arg) {
#if PY_VERSION_HEX < 0x030C0000
  if (Py_TYPE(self) == bound) {
    PyObject** dict = _PyObject_GetDictPtr(self);
    if (dict != nullptr) Py_VISIT(*dict);
  }
  return 0;
#else
  (void)bound;
  return VisitManagedDict(self, visit, arg);
#endif
}
inline void ClearOwnDict(PyObject* self, PyTypeObject* bound) {
#if PY_VERSION_HEX < 0x030C0000
  if (Py_TYPE(self) == bound) {
    PyObject** dict = _PyObject_GetDictPtr(self);
    if (dict != nullptr) Py_CLEAR(*dict);
  }
#else
  (void)bound;
  ClearManagedDict(self);
#endif
}

template <class T, int (*Traverse)(const T&, visitproc, void*), void (*Clear)(T&)>
py::custom_type_setup GcSlots() {
  // Whether the bound class itself declared the managed dict (py::dynamic_attr runs before this set-up).
  static bool has_dict = false;
  static PyTypeObject* bound = nullptr;
  return py::custom_type_setup([](PyHeapTypeObject* heap_type) {
    auto* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    // The state's destructor lets go of Python objects, whose finalisers may run Python code, start a
    // collection or let other threads have the GIL: the dealloc the class inherits from the common
    // base takes the object out of the collector first (GuardCommonBase, class_guards.hpp), so that
    // no collection walks (or clears) a state that is half destroyed.
#if PY_VERSION_HEX < 0x030C0000
    has_dict = (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0 || type->tp_dictoffset != 0;
#else
    has_dict = (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) != 0;
#endif
    bound = type;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
      Py_VISIT(Py_TYPE(self));
      if (has_dict) {
        if (int rc = VisitOwnDict(self, bound, visit, arg)) return rc;
      }
      const T* state = ValueOrNull<T>(self);
      return state != nullptr ? Traverse(*state, visit, arg) : 0;
    };
    type->tp_clear = [](PyObject* self) -> int {
      StopAtInterpreterEnd();  // what it drops may run a finaliser's Python code (entry_marks.hpp)
      if (has_dict) ClearOwnDict(self, bound);
      if (T* state = ValueOrNull<T>(self)) Clear(*state);
      return 0;
    };
    NoteMarkingEntry(type->tp_clear);
  });
}

}  // namespace internal

// The type set-up of a pybind11 class whose C++ state T holds Python objects:
//   py::class_<Pipeline> cls(m, "MiddlewarePipeline", "doc", qo::py::GcType<Pipeline>());
// Traverse visits the type and, once the constructor has run, T's objects; Clear drops them.
template <class T>
py::custom_type_setup GcType() {
  return internal::GcSlots<T, &internal::TraverseState<T>, &internal::ClearState<T>>();
}

// The same for a state whose Python objects are the members `Members` (py::object, py::dict,
// py::list, ...: anything holding one reference), the one form for such a state (gc_members.hpp):
//   py::class_<Store> cls(m, "Store", "doc", qo::py::GcMembers<Store, &Store::items, &Store::hook>());
// Cleared, each member holds None (a py::object) or its type's empty value (an empty list or dict).
template <class T, auto... Members>
py::custom_type_setup GcMembers() {
  static_assert(sizeof...(Members) > 0 && internal::kHoldsReferences<T, Members...>,
                "GcMembers takes pointers to members holding Python references");
  return internal::GcSlots<T, &internal::TraverseMembers<T, Members...>, &internal::ClearMembers<T, Members...>>();
}

// The C++ state of `self`, an instance of the class bound for T (or of a Python subclass of it).
// Raises TypeError when the instance's __init__ never ran.
template <class T>
T& Self(py::handle self) {
  T* state = SelfPtr<T>(self.ptr());
  if (state == nullptr) throw py::error_already_set();
  return *state;
}

// A plain Python class `name` in module `m` (stored as m.<name>), deriving from `bases` (object
// when empty), for bases that users subclass with their own __init__. Add methods with DefMethod.
py::object MakeClass(py::module_& m, const char* name, const char* doc, py::tuple bases = py::tuple());

// One member of a protocol (MakeProtocol): a method with its parameters in Python syntax
// ("self, text: str"), an `async def` one with `is_async`, or, with `params` null, a read-only
// property; `doc` is its docstring.
struct ProtocolMember {
  const char* name;
  const char* params = nullptr;
  bool is_async = false;
  const char* doc = nullptr;
};

// A runtime-checkable typing.Protocol `name` in module `m` (stored as m.<name>) with the given
// members: isinstance(obj, cls) tells whether obj has every one of them. For the duck-typed
// structural contracts of the public surface; their bodies do nothing.
py::object MakeProtocol(py::module_& m, const char* name, const char* doc, std::initializer_list<ProtocolMember> members);

}  // namespace qo::py
