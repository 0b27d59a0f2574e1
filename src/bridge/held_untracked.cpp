// Objects held out of the cyclic collector until a call hands them out. See held_untracked.hpp.
#include "bridge/held_untracked.hpp"

#include "bridge/gil.hpp"
#include "bridge/record.hpp"
#include "bridge/record_parts.hpp"

namespace qo::py {

HeldUntracked::~HeldUntracked() { Track(/*offer=*/false); }

void HeldUntracked::Hold(py::handle obj) {
  PyObject* o = obj.ptr();
  if (o == nullptr || !PyObject_IS_GC(o) || !PyObject_GC_IsTracked(o)) return;
  PyTypeObject* type = Py_TYPE(o);
  // An exact tuple, list or dict is the caller's own (see the header); a record of any kind is safe
  // to hold whoever else refers to it, as long as the kit would not take it, untracked, for one that
  // never refers to a tracked object (a frozen record of atomic values).
  const bool plain = type == &PyTuple_Type || type == &PyList_Type || type == &PyDict_Type;
  if (!plain && internal::RecordSpecOf(o) == nullptr) return;
  held_.push_back(py::reinterpret_borrow<py::object>(obj));
  PyObject_GC_UnTrack(o);
  if (!plain && !internal::MayBeTracked(o)) {
    PyObject_GC_Track(o);
    held_.pop_back();
  }
}

void HeldUntracked::TrackAll() { Track(/*offer=*/true); }

void HeldUntracked::Track(bool offer) {
  // By the time a long call returns, its first objects have left the cache: the header each track
  // writes, and the count each release writes, are fetched a few objects ahead.
  constexpr std::size_t kAhead = 16;
  const std::size_t n = held_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      const char* ahead = reinterpret_cast<const char*>(held_[i + kAhead].ptr());
      __builtin_prefetch(ahead - 2 * sizeof(void*), 1, 3);
      __builtin_prefetch(ahead, 1, 3);
    }
    // Released as soon as tracked: an object released that one still held refers to counts as
    // referred to from outside until that one is tracked too (kept, never freed early), and a
    // release that frees one (whose dealloc may run Python code) finds it tracked.
    py::object obj = std::move(held_[i]);
    if (!PyObject_GC_IsTracked(obj.ptr())) PyObject_GC_Track(obj.ptr());
    if (offer && (i + 1) % kTrackStretch == 0) LetWaitingThreadsIn();
  }
  held_.clear();
}

}  // namespace qo::py
