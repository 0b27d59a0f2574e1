// Dropping a large value of fresh containers (a JSON value read half way when its read was
// cancelled or failed) a slice at a time between passes of the event loop. Dropped at once, a list
// of three million numbers is one step of tens of milliseconds, and several reads cancelled
// together add their steps up; dropped here, its lists and dicts are emptied a few hundred items a
// unit, each unit followed by LoopSlicer's pass, in a task of its own, so the loop's pass stays
// within its slice whoever else is slicing it.
//
// Only exact lists and dicts that nothing else refers to are taken apart; any other object, and a
// container something else also holds, is let go as Python would let it go (its last reference
// frees it with whatever it holds).
//
// Concurrency: event loop thread (any thread holding the GIL: without a running loop, or during
// interpreter finalisation, the value is dropped at once).
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace qo::py {

// A value of fewer items than this is best dropped at once: well under a millisecond.
inline constexpr std::size_t kDropAtOnceItems = 16 * 1024;

// References to drop, each owned, in blocks as their holder kept them (null entries are skipped).
using DropBlocks = std::vector<std::vector<PyObject*>>;

// Takes the references of `values` and drops them as described above, the last first. Keeps a
// Python error pending on entry. REQUIRES: the GIL.
void DropSliced(DropBlocks values) noexcept;

// Whether `value` is an exact list or dict of kDropAtOnceItems items or more that nothing else
// holds. REQUIRES: the GIL.
inline bool IsLargeFreshContainer(PyObject* value) noexcept {
  if (Py_REFCNT(value) != 1) return false;
  if (PyDict_CheckExact(value)) return static_cast<std::size_t>(PyDict_GET_SIZE(value)) >= kDropAtOnceItems;
  if (PyList_CheckExact(value)) return static_cast<std::size_t>(PyList_GET_SIZE(value)) >= kDropAtOnceItems;
  return false;
}

// For a destructor or a dealloc, which has no loop to give passes to: takes the reference `value`
// (null: nothing) and, when it is an exact list or dict that nothing else holds, takes it apart
// here, as DropSliced would (the fresh containers it holds too, whatever their size), with threads
// waiting for the GIL let in every few hundred items (LetWaitingThreadsIn, gil.hpp); any other
// value is let go at once. Whoever held it already holds
// nothing of it, so what a finaliser run meanwhile does meets no half-freed holder. Keeps a Python
// error pending on entry. REQUIRES: the GIL.
void DropInSteps(PyObject* value) noexcept;

namespace internal {
void DropFieldInSteps(pybind11::object& field) noexcept;
}  // namespace internal

// A record's field that may hold a caller's large container: let go by DropInSteps when it is
// one (the field left empty), else left as it is for the record's own destructor. Inline up to the
// test of the field's count, type and size, which is all a small record's dealloc pays.
inline void DropInStepsIfLarge(pybind11::object& field) noexcept {
  if (field.ptr() != nullptr && IsLargeFreshContainer(field.ptr())) internal::DropFieldInSteps(field);
}

}  // namespace qo::py
