// Where a record's C++ value lives: inside its Python object, after pybind11's instance header, so
// that making a record costs one object allocation and the value's own construction. A record made
// from C++ (NewInstance) is complete without pybind11's cast machinery: no type lookups, no heap
// value, no entry in pybind11's registry of instances (which only serves to find the Python object
// of a C++ pointer again, and records are values handed out by copy or by move, never by pointer).
//
// The instance keeps pybind11's simple layout (value pointer, unique_ptr holder, flags), so
// py::cast<T&>, Self<T>, ValueOrNull<T> and RecordView read it as before; only the value pointer
// points into the object itself. A value built elsewhere (an instance of a Python subclass with
// more than one bound base) is a heap value as before, and the record's dealloc tells the two apart.
//
// Freeing a record of the bound class itself skips pybind11's generic instance teardown (its type
// look-ups per instance): a record class is final in C++, so its one value and holder sit in the
// simple layout. What that teardown must still do is done here: the registry entry of an instance
// pybind11 registered, weak references, and, through the trashcan, a deep chain of records holding
// each other frees without exhausting the stack. Python subclasses, instances with an attribute dict
// or kept-alive patients, and any other layout take pybind11's own dealloc. Either way the dealloc
// ends with OfferWhileFreeing (gil_turns.hpp): a caller's list of many records is freed in one step
// of its own code, and threads waiting for the GIL are let in meanwhile.
//
// An instance of a class bound untracked_while_atomic also keeps which of its fields hold an object
// that can take no part in a cycle (AtomicMask), so that its traverse hands the collector only the
// others (see Record::untracked_while_atomic in record.hpp). The mask lives in the padding after
// pybind11's flag bits, so it costs no memory; it is zero (every field visited) until the kit sets it.
//
// Concurrency: needs the GIL.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include "bridge/class_guards.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "bridge/check.hpp"
#include "bridge/entry_marks.hpp"
#include "bridge/gil.hpp"
#include "bridge/gil_turns.hpp"

namespace qo::py::internal {
namespace py = pybind11;

// Where the mask of atomic fields lives: the seven bytes of pybind11's instance header after its one
// byte of flag bits (checked when a record class is installed), read and written as bytes, never
// together with the flags. Fields past the 56th are always visited.
inline constexpr std::size_t kAtomicMaskBytes = 7;
inline constexpr std::size_t kAtomicMaskBits = 8 * kAtomicMaskBytes;
inline constexpr std::size_t kAtomicMaskOffset = offsetof(py::detail::instance, weakrefs) + sizeof(PyObject*) + 1;
static_assert(kAtomicMaskOffset + kAtomicMaskBytes <= sizeof(py::detail::instance),
              "the mask of atomic fields fits in the instance header's padding");

// Bit i set: field i (in the order of the record's fields that may hold a Python object) holds
// nothing the collector need be shown. Only for a record whose value is inside the object.
inline std::uint64_t AtomicMask(PyObject* self) {
  std::uint64_t mask = 0;  // the low bytes first (the platforms built for are little-endian)
  std::memcpy(&mask, reinterpret_cast<char*>(self) + kAtomicMaskOffset, kAtomicMaskBytes);
  return mask;
}
inline void SetAtomicMask(PyObject* self, std::uint64_t mask) {
  std::memcpy(reinterpret_cast<char*>(self) + kAtomicMaskOffset, &mask, kAtomicMaskBytes);
}
static_assert(std::endian::native == std::endian::little);

// True when pybind11's flag bits leave the mask's bytes alone (their layout is the compiler's).
inline bool FlagsLeaveAtomicMask() {
  alignas(py::detail::instance) unsigned char bytes[sizeof(py::detail::instance)] = {};
  auto* inst = reinterpret_cast<py::detail::instance*>(bytes);
  inst->owned = true;
  inst->simple_layout = true;
  inst->simple_holder_constructed = true;
  inst->simple_instance_registered = true;
  inst->has_patients = true;
  for (std::size_t i = 0; i < kAtomicMaskBytes; ++i) {
    if (bytes[kAtomicMaskOffset + i] != 0) return false;
  }
  return true;
}

template <class T>
struct RecordStorage {
  static inline PyTypeObject* type = nullptr;  // the record class, once bound
  static inline Py_ssize_t offset = 0;         // of the value inside an instance
  static inline void (*heap_dealloc)(py::detail::value_and_holder&) = nullptr;  // pybind11's own
  // False while no field and no hidden state of T can hold a Python object: such a record cannot be
  // part of a reference cycle, so the collector need not track it.
  static inline bool holds_objects = false;
  // Record::untracked_while_atomic(): a record holding only atomic values is left untracked however it
  // is made (constructor, New, copy.copy).
  static inline bool untrack_atomic = false;
  // The same classes: the AtomicMask of a value, set wherever a value enters an object, and in
  // *tracked whether the value refers to an object the collector may track.
  static inline std::uint64_t (*atomic_fields)(const T&, bool* tracked) = nullptr;
  // Record::frozen(): an instance's value never changes once built (see Dealloc).
  static inline bool frozen = false;

  // True when an instance of `t` refers to no Python object: the record holds none and `t` gives its
  // instances no attribute dict (a Python subclass does).
  static bool HoldsNoObject(PyTypeObject* t) { return !holds_objects && t == type && t->tp_dictoffset == 0; }

  static T* Inline(PyObject* self) { return reinterpret_cast<T*>(reinterpret_cast<char*>(self) + offset); }

  // Type set-up, before the class is ready: room for the value at the end of each instance, and the
  // record's own tp_dealloc.
  static void Reserve(PyTypeObject* heap_type) {
    static_assert(alignof(T) <= 16, "record values are aligned as Python's allocator aligns objects");
    const Py_ssize_t align = static_cast<Py_ssize_t>(alignof(T));
    offset = (heap_type->tp_basicsize + align - 1) / align * align;
    heap_type->tp_basicsize = offset + static_cast<Py_ssize_t>(sizeof(T));
    heap_type->tp_dealloc = &DeallocObject;
    NoteMarkingEntry(&DeallocObject);  // it marks the thread itself (its address is its trashcan's test)
  }

  // Once the class is bound: records of `cls` are destroyed by Dealloc.
  static void Install(py::handle cls) {
    QO_CHECK(FlagsLeaveAtomicMask());
    type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    info = py::detail::get_type_info(type);
    heap_dealloc = info->dealloc;
    info->dealloc = &Dealloc;
  }

  // Places `value` in the instance being initialised (its __init__): inside the object when it has
  // the simple layout, else on the heap as pybind11 does. pybind11 then constructs the holder and
  // registers the instance as for any constructor. A second __init__ is ignored by pybind11 for an
  // instance it registered; one made by New has its value destroyed (Dealloc) by pybind11 before
  // the constructor runs, and takes the new one here.
  static void Place(py::detail::value_and_holder& v_h, T&& value) {
    if (v_h.holder_constructed()) {
      return;  // not reached through pybind11's dispatcher, which clears the value first
    } else if (v_h.inst->simple_layout) {
      auto* self = reinterpret_cast<PyObject*>(v_h.inst);
      T* v = new (Inline(self)) T(std::move(value));
      v_h.value_ptr() = v;
      bool tracked = true;
      if (atomic_fields != nullptr) SetAtomicMask(self, atomic_fields(*v, &tracked));
    } else {
      v_h.value_ptr() = new T(std::move(value));
    }
  }

  // A complete new record of exactly the bound class holding `value` (moved in).
  static py::object New(T&& value) {
    PyObject* self = type->tp_alloc(type, 0);  // zeroed: no value, holder or registration yet
    if (self == nullptr) throw py::error_already_set();
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    inst->simple_layout = true;  // the class itself: one bound type with a one-pointer holder
    inst->owned = true;
    T* v = new (Inline(self)) T(std::move(value));
    inst->simple_value_holder[0] = v;
    new (&inst->simple_value_holder[1]) std::unique_ptr<T>(v);
    inst->simple_holder_constructed = true;
    // One visit of the fields gives both the mask and whether the record may stay out of the collector.
    bool tracked = true;
    if (atomic_fields != nullptr) SetAtomicMask(self, atomic_fields(*v, &tracked));
    if (HoldsNoObject(type) || (untrack_atomic && !tracked)) {
      PyObject_GC_UnTrack(self);
    }
    return py::reinterpret_steal<py::object>(self);
  }

  // A complete new record of exactly the bound class holding a copy of `value`, which refers to no
  // object the collector may track and whose AtomicMask is `mask` (a class's default value).
  static py::object NewCopy(const T& value, std::uint64_t mask) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) throw py::error_already_set();
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    inst->simple_layout = true;
    inst->owned = true;
    T* v = new (Inline(self)) T(value);
    inst->simple_value_holder[0] = v;
    new (&inst->simple_value_holder[1]) std::unique_ptr<T>(v);
    inst->simple_holder_constructed = true;
    if (atomic_fields != nullptr) SetAtomicMask(self, mask);
    if (HoldsNoObject(type) || untrack_atomic) PyObject_GC_UnTrack(self);
    return py::reinterpret_steal<py::object>(self);
  }

  static void Dealloc(py::detail::value_and_holder& v_h) {
    T* v = v_h.value_ptr<T>();
    // pybind11 destroys the value of a live instance only before running __init__ on it again. A
    // frozen record keeps it: whatever holds the record may count on its fields never changing
    // (a holder left out of the collector because this record can refer to nothing it tracks).
    PyObject* obj = reinterpret_cast<PyObject*>(v_h.inst);
    if (frozen && v != nullptr && v_h.holder_constructed() && Py_REFCNT(obj) > 0 && !IsDying(obj)) {
      return;
    }
    // A record whose fields may hold a caller's large containers (a run's outputs) lets them go in
    // steps first (DropInStepsIfLarge, sliced_drop.hpp); a record of small ones costs their checks.
    if constexpr (requires(T& t) { t.LetGoOfLargeFields(); }) {
      if (v != nullptr) v->LetGoOfLargeFields();
    }
    if (v == nullptr || v != Inline(reinterpret_cast<PyObject*>(v_h.inst))) {
      heap_dealloc(v_h);
      return;
    }
    py::error_scope scope;  // the value's fields may run Python code while an error is set
    if (v_h.holder_constructed()) {
      auto& holder = v_h.holder<std::unique_ptr<T>>();
      (void)holder.release();  // the holder does not own storage inside the object
      holder.~unique_ptr<T>();
      v_h.set_holder_constructed(false);
    }
    v_h.value_ptr() = nullptr;
    v->~T();
  }

  // The class's tp_dealloc (see the top of the file).
  static void DeallocObject(PyObject* self) {
    StopAtInterpreterEnd();  // the value's destructor drops its fields' references (gil.hpp)
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    PyTypeObject* tp = Py_TYPE(self);
    // Untracked first, on every path: the value's fields may run Python code (a finaliser that
    // collects), and the collector must not meet an object whose count is already zero. (A Python
    // subclass's dealloc tracks the instance again before it calls this one.)
    PyObject_GC_UnTrack(self);
    if (tp != type || !inst->simple_layout || inst->has_patients || tp->tp_dictoffset != 0) {
      DeallocInstance(self);
      OfferWhileFreeing();
      return;
    }
    if (FreedIfKeptEmpty(self)) return;
    Py_TRASHCAN_BEGIN(self, &DeallocObject)
    if (inst->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    py::detail::value_and_holder v_h(inst, info, 0, 0);
    if (v_h.instance_registered()) {
      QO_CHECK(py::detail::deregister_instance(inst, v_h.value_ptr(), info));
      v_h.set_instance_registered(false);
    }
    // Its fields may run Python code that reaches the record by a stale class attribute (HoldDying).
    HoldDying(self);
    if (inst->owned || v_h.holder_constructed()) Dealloc(v_h);
    if (LetGoOfDying(self)) {
      tp->tp_free(self);
      Py_DECREF(tp);
    }
    Py_TRASHCAN_END
    // Gone: a caller's list of many records lets waiting threads in while it frees them.
    OfferWhileFreeing();
  }

 private:
  static inline py::detail::type_info* info = nullptr;  // pybind11's record of the class
};

}  // namespace qo::py::internal
