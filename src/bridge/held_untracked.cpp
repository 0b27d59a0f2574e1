// Objects held out of the cyclic collector until a call hands them out. See held_untracked.hpp.
#include "bridge/held_untracked.hpp"

#include "bridge/gil_turns.hpp"
#include "bridge/record.hpp"
#include "bridge/record_parts.hpp"

namespace qo::py {

HeldUntracked::~HeldUntracked() { Track(/*offer=*/false); }

void HeldUntracked::Hold(py::handle obj) {
  PyObject* o = obj.ptr();
  if (o == nullptr || !PyObject_IS_GC(o) || !PyObject_GC_IsTracked(o)) return;
  PyTypeObject* type = Py_TYPE(o);
  // An exact tuple or list is the caller's own (see the header); a record of any kind is safe to
  // hold whoever else refers to it, as long as the kit would not take it, untracked, for one that
  // never refers to a tracked object (a frozen record of atomic values).
  if (type != &PyTuple_Type && type != &PyList_Type && internal::RecordSpecOf(o) == nullptr) return;
  held_.push_back(py::reinterpret_borrow<py::object>(obj));
  PyObject_GC_UnTrack(o);
  if (type != &PyTuple_Type && type != &PyList_Type && !internal::MayBeTracked(o)) {
    PyObject_GC_Track(o);
    held_.pop_back();
  }
}

void HeldUntracked::TrackAll() { Track(/*offer=*/true); }

void HeldUntracked::Track(bool offer) {
  GilTurns turns;
  for (py::object& obj : held_) {
    if (!PyObject_GC_IsTracked(obj.ptr())) PyObject_GC_Track(obj.ptr());
    if (offer) turns.Step();
  }
  // Let go only once all are tracked: a release may free one, and its dealloc may run Python code.
  held_.clear();
}

}  // namespace qo::py
