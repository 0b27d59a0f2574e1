// Typed C++ state for classes that must stay plain Python classes.
//
// Concrete classes are pybind11 classes holding their state (class.hpp). A class that must stay a
// plain Python class (it derives from an interface made by the interface builder, whose metaclass is
// abc.ABCMeta, like the provider wrappers of LLMProvider; or it is a base users subclass with their
// own __init__) keeps its typed state here instead of in the instance __dict__:
//
//   struct CounterState {                                 // any movable T
//     py::dict counts;
//     py::object clock;
//   };
//   py::object cls = qo::py::MakeStateClass<CounterState, &CounterState::counts, &CounterState::clock>(
//       m, "Counter", doc, bases);
//
// The members listed after T are the Python objects T holds (the one form for a state whose objects
// are plain members, as GcMembers is for pybind11 classes: gc_members.hpp); the collector visits and
// clears exactly those. A T holding objects in containers lists none and provides
// `int Traverse(visitproc, void*) const` (visits every Python object T holds) and `void Clear()`
// (drops them) instead.
//
//   // __init__:   qo::py::InitState(self, FallbackState{...});   (replaces any earlier state)
//   // methods:    FallbackState& s = qo::py::State<FallbackState>(self);
//   //             (or StatePtr<T>(self), null with TypeError set, for CPython-level slots)
//   qo::py::DefStateProperty(cls, "_exceptions", &FallbackState::exceptions, "doc");   // read-only
//   qo::py::DefStateProperty<FallbackState>(cls, "_providers", [](const FallbackState& s) {...}, "doc");
//
// `__class__` may change only between classes holding the same state (class_guards.hpp).
//
// How: the class is made by its bases' metaclass with `__slots__ = ("_qo_state",)`. The slot's
// offset is read once from its member descriptor, which is then removed from the class, so Python
// code can neither read nor replace the slot. The slot holds a small object of a hidden type (one per
// T) with T stored inline; that object takes part in GC through T's Traverse and Clear, and the
// instance's own slot traversal reaches it, so cycles through the state are collected. State<T>
// checks that `self` is an instance of the class (or of a subclass) and reads the slot at its
// offset: no name lookup, no dict. The state object is complete (T constructed) before the
// collector can see it, so Traverse and Clear never meet a half-built T; Clear may leave T empty,
// and every later call must cope with that (listed members then hold None or an empty container;
// a hand-written Clear may leave py::objects null).
//
// A state may be replaced by a later __init__ call, which frees the old one: never keep a T& across a
// suspension point or a call into Python code; copy what is needed first, or look the state up again.
// copy.copy, copy.deepcopy and pickle cannot carry the state: a class made here refuses them
// (copies.hpp), until it gives the working form with DefCopies, which rebuilds a copy through its
// __init__ from its settings.
//
// One T per class: MakeStateClass<T> called again (a re-created class) makes the new class T's
// owner. Subclasses (Python ones included) share the slot and its offset.
//
// Concurrency: needs the GIL; import time for MakeStateClass, any GIL holder for the rest.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "bridge/abc.hpp"
#include "bridge/entry_marks.hpp"
#include "bridge/gc_members.hpp"
#include "bridge/gil.hpp"

namespace qo::py {
namespace py = pybind11;

namespace typed_state_internal {

inline constexpr const char* kSlotName = "_qo_state";

// Where T's state lives: the owning class (a strong reference) and the slot's byte offset in it.
template <class T>
struct Layout {
  static inline PyTypeObject* owner = nullptr;
  static inline Py_ssize_t offset = 0;
  static inline PyTypeObject* box_type = nullptr;
};

template <class T>
struct Box {
  PyObject_HEAD
  T value;
};

template <class T, int (*Traverse)(const T&, visitproc, void*)>
int BoxTraverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return Traverse(reinterpret_cast<const Box<T>*>(self)->value, visit, arg);
}

// A box's clear and dealloc drop the references its state holds (whose finalisers may be Python
// code), from whichever thread collects or lets the box go: both mark that thread first.
template <class T, void (*Clear)(T&)>
int BoxClear(PyObject* self) {
  StopAtInterpreterEnd();
  Clear(reinterpret_cast<Box<T>*>(self)->value);
  return 0;
}

template <class T>
void BoxDealloc(PyObject* self) {
  StopAtInterpreterEnd();
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  reinterpret_cast<Box<T>*>(self)->value.~T();
  PyObject_GC_Del(self);
  Py_DECREF(type);
}

// The hidden type of T's state objects, made on first use.
template <class T, int (*Traverse)(const T&, visitproc, void*), void (*Clear)(T&)>
PyTypeObject* BoxType(const char* owner_name) {
  if (Layout<T>::box_type != nullptr) return Layout<T>::box_type;
  static std::string name;  // the type keeps pointing at its name
  name = std::string("quarlo._state.") + owner_name;
  static PyType_Slot slots[] = {
      {Py_tp_traverse, reinterpret_cast<void*>(&BoxTraverse<T, Traverse>)},
      {Py_tp_clear, reinterpret_cast<void*>(&BoxClear<T, Clear>)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&BoxDealloc<T>)},
      {0, nullptr},
  };
  static PyType_Spec spec = {name.c_str(), static_cast<int>(sizeof(Box<T>)), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  PyObject* type = PyType_FromSpec(&spec);
  if (type == nullptr) throw py::error_already_set();
  NoteMarkingEntry(&BoxClear<T, Clear>);
  NoteMarkingEntry(&BoxDealloc<T>);
  Layout<T>::box_type = reinterpret_cast<PyTypeObject*>(type);  // kept for the process
  return Layout<T>::box_type;
}

// Makes the class with the state slot, whose boxes are of type `box`, and returns it with the slot's
// offset (defined in typed_state.cpp).
py::object MakeSlottedClass(py::module_& m, const char* name, const char* doc, py::tuple bases, PyTypeObject* box,
                            Py_ssize_t* offset);

// Sets TypeError for a `self` that is not an instance of `owner`, or whose state was never made.
void RaiseForeignSelf(PyTypeObject* owner, PyObject* self);
void RaiseUninitialised(PyObject* self);

}  // namespace typed_state_internal

// A plain Python class `name` in module `m` (stored as m.<name>), made by the metaclass of its first
// base (type without bases), whose instances hold a T (see above). `Members`, when given, are T's
// members holding Python objects; without them T provides Traverse and Clear. Add methods with
// DefMethod, DefAsync and properties with DefPlainProperty; FinishAbstractClass when it implements
// an interface.
template <class T, auto... Members>
py::object MakeStateClass(py::module_& m, const char* name, const char* doc, py::tuple bases = py::tuple()) {
  using L = typed_state_internal::Layout<T>;
  if constexpr (sizeof...(Members) > 0) {
    static_assert(internal::kHoldsReferences<T, Members...>,
                  "MakeStateClass takes pointers to members holding Python references");
    typed_state_internal::BoxType<T, &internal::TraverseMembers<T, Members...>, &internal::ClearMembers<T, Members...>>(
        name);
  } else {
    typed_state_internal::BoxType<T, &internal::TraverseState<T>, &internal::ClearState<T>>(name);
  }
  Py_ssize_t offset = 0;
  py::object cls = typed_state_internal::MakeSlottedClass(m, name, doc, bases, L::box_type, &offset);
  Py_XDECREF(reinterpret_cast<PyObject*>(L::owner));
  L::owner = reinterpret_cast<PyTypeObject*>(cls.inc_ref().ptr());
  L::offset = offset;
  return cls;
}

// T's state of `self`, or null with TypeError set when `self` is not an instance of T's class or its
// state was never made (its __init__ did not run).
template <class T>
T* StatePtr(PyObject* self) {
  using L = typed_state_internal::Layout<T>;
  if (L::owner == nullptr || !PyObject_TypeCheck(self, L::owner)) {
    typed_state_internal::RaiseForeignSelf(L::owner, self);
    return nullptr;
  }
  PyObject* box = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + L::offset);
  if (box == nullptr) {
    typed_state_internal::RaiseUninitialised(self);
    return nullptr;
  }
  // Not T's box: the instance became one of the class by a `__class__` assignment the class's own
  // check never saw (from a class outside the kit whose slots have the same layout).
  if (Py_TYPE(box) != L::box_type) {
    typed_state_internal::RaiseForeignSelf(L::owner, self);
    return nullptr;
  }
  return &reinterpret_cast<typed_state_internal::Box<T>*>(box)->value;
}

// T's state of `self`; throws (TypeError) where StatePtr gives null.
template <class T>
T& State(py::handle self) {
  T* state = StatePtr<T>(self.ptr());
  if (state == nullptr) throw py::error_already_set();
  return *state;
}

// Gives `self` (an instance of T's class) the state `value`, replacing any earlier one, and returns
// it.
template <class T>
T& InitState(py::handle self, T value) {
  using L = typed_state_internal::Layout<T>;
  if (L::owner == nullptr || !PyObject_TypeCheck(self.ptr(), L::owner)) {
    typed_state_internal::RaiseForeignSelf(L::owner, self.ptr());
    throw py::error_already_set();
  }
  PyTypeObject* type = L::box_type;
  auto* box = PyObject_GC_New(typed_state_internal::Box<T>, type);
  if (box == nullptr) throw py::error_already_set();
  try {
    new (&box->value) T(std::move(value));
  } catch (...) {
    PyObject_GC_Del(box);
    Py_DECREF(type);
    throw;
  }
  PyObject_GC_Track(reinterpret_cast<PyObject*>(box));
  auto** slot = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self.ptr()) + L::offset);
  Py_XSETREF(*slot, reinterpret_cast<PyObject*>(box));
  return box->value;
}

// A read-only property `name` whose getter returns get(state) for the instance's T.
template <class T, class F>
void DefStateProperty(py::handle cls, const char* name, F get, const char* doc) {
  // A fast builtin getter: properties are read on hot paths, where pybind11's dispatcher costs more
  // than the read itself.
  py::object getter = MakeFast(name, [get = std::move(get)](py::handle self) -> py::object {
    auto value = get(State<T>(self));
    if constexpr (std::is_base_of_v<py::handle, decltype(value)>) {
      return py::reinterpret_borrow<py::object>(value);
    } else {
      return py::cast(std::move(value));
    }
  });
  DefPlainProperty(cls, name, getter, doc);
}

// A read-only property `name` giving the member `member` of the instance's T (None for a Python
// object the collector has cleared).
template <class T, class M>
void DefStateProperty(py::handle cls, const char* name, M T::*member, const char* doc) {
  py::object getter = MakeFast(name, [member](py::handle self) -> py::object {
    const M& value = State<T>(self).*member;
    if constexpr (std::is_base_of_v<py::handle, M>) {
      return value ? py::reinterpret_borrow<py::object>(value) : py::none();
    } else {
      return py::cast(value);
    }
  });
  DefPlainProperty(cls, name, getter, doc);
}

}  // namespace qo::py
