// What the record kit tells the cyclic collector: the registry of bound record classes, which
// objects can never be part of a cycle (MayBeTracked) and which fields hold only those (the mask of
// atomic fields), tracking a record again before what it holds can leave it, and leaving a record
// out (UntrackIfOwnedAtomic, UntrackAtomicTuple). Its siblings, record.cpp (construction and fields)
// and record_methods.cpp (repr, equality, copies), call it at each store and before each share.
#include "bridge/record_untrack.hpp"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "bridge/class_guards.hpp"
#include "bridge/record.hpp"
#include "bridge/record_fields.hpp"
#include "bridge/record_parts.hpp"

namespace qo::py::internal {

// Every bound record class, by its type object: what MayBeTracked asks of an untracked instance.
std::unordered_map<PyTypeObject*, const RecordSpec*>& RecordClasses() {
  static auto* classes = new std::unordered_map<PyTypeObject*, const RecordSpec*>();
  return *classes;
}

// The spec of the record class `obj` is an instance of (the bound class or a Python subclass of it);
// null for anything else.
const RecordSpec* RecordSpecOf(PyObject* obj) {
  const auto& classes = RecordClasses();
  for (PyTypeObject* t = Py_TYPE(obj); t != nullptr; t = t->tp_base) {
    auto it = classes.find(t);
    if (it != classes.end()) return it->second;
  }
  return nullptr;
}

namespace {

// The spec of `obj`'s class when it is a bound record class itself whose instances have no
// attribute dict (no Python subclass, which may hold anything); null otherwise.
const RecordSpec* ExactRecordSpec(PyObject* obj) {
  PyTypeObject* type = Py_TYPE(obj);
  const auto& classes = RecordClasses();
  auto it = classes.find(type);
  if (it == classes.end() || type->tp_dictoffset != 0) return nullptr;
  return it->second;
}

// True when `obj`, an untracked object, is a record that can never come to refer to an object the
// collector tracks (see Record::untracked_while_atomic): an instance of a bound class itself, whose
// instances have no attribute dict, that holds no Python object at all, or that is frozen (its
// fields never change), untracked_while_atomic (it was left out only while it held atomic values)
// and has only plain fields (no read that makes a container, no hidden state).
bool IsLastingRecord(PyObject* obj) {
  const RecordSpec* spec = ExactRecordSpec(obj);
  if (spec == nullptr || spec->hidden_state) return false;
  if (spec->lasting < 0) {
    bool holds_none = true, plain = true;
    for (const RecordField& f : spec->fields) {
      holds_none = holds_none && f.ops->visit == nullptr;
      plain = plain && f.ops->peek == nullptr;
    }
    spec->lasting = holds_none || (spec->frozen && spec->untrack_atomic && plain) ? 1 : 0;
  }
  return spec->lasting == 1;
}

// True when `self`, an instance of a class of `spec`, holds its initialised value inside the object,
// where its mask of atomic fields applies.
bool ValueInside(const RecordSpec& spec, PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  return inst->simple_layout && inst->simple_holder_constructed &&
         inst->simple_value_holder[0] == reinterpret_cast<char*>(self) + spec.value_offset;
}

}  // namespace

namespace {

// MayBeTracked, inlined where the kit's own visits ask it of every referent. An exact tuple the
// collector has untracked (the empty tuple; any other once a pass found it holds only atomic values)
// stays so for good: its items cannot change, so nothing can close a cycle through it. The
// collector's own rule for the containers that refer to such a tuple, and the same for a record that
// stays untracked for good. What it says of an object never changes.
inline bool MayBeTrackedHere(PyObject* obj) {
  // PyObject_IS_GC, read off the type: most values a record holds (str, int, float, None) end here.
  PyTypeObject* type = Py_TYPE(obj);
  if (!PyType_IS_GC(type) || (type->tp_is_gc != nullptr && !type->tp_is_gc(obj))) return false;
  // An exact dict or list is no record and no permanent object: the collector may track it.
  if (type == &PyDict_Type || type == &PyList_Type) return true;
  if (type == &PyTuple_Type) return PyObject_GC_IsTracked(obj) != 0;
  // A permanent object (an enumeration member, say) is one whether the collector tracks it or not.
  if (IsPermanent(obj)) return false;
  return PyObject_GC_IsTracked(obj) || !IsLastingRecord(obj);
}

}  // namespace

bool MayBeTracked(PyObject* obj) { return MayBeTrackedHere(obj); }

FieldReferents ReferentsOf(const FieldOps* ops, void* field) {
  FieldReferents seen;
  if (ops->visit == nullptr) return seen;
  if (ops->peek == nullptr) {  // a Python object member
    PyObject* held = *static_cast<PyObject**>(field);
    seen.any = held != nullptr;
    seen.tracked = seen.any && MayBeTrackedHere(held);
    return seen;
  }
  ops->visit(
      field,
      [](PyObject* referent, void* arg) -> int {
        auto* s = static_cast<FieldReferents*>(arg);
        s->any = true;
        s->tracked = s->tracked || MayBeTrackedHere(referent);
        return 0;
      },
      &seen);
  return seen;
}

bool HoldsOnlyAtomic(const FieldOps* ops, void* field) {
  const FieldReferents seen = ReferentsOf(ops, field);
  return seen.any && !seen.tracked;
}

void ForgetAtomic(const RecordField& f, PyObject* self) {
  // Any instance of the class has the header the mask lives in; it is read only where it applies.
  if (f.atomic_bit >= 0) SetAtomicMask(self, AtomicMask(self) & ~(std::uint64_t{1} << f.atomic_bit));
}

void NoteStored(const RecordSpec& spec, const RecordField& f, PyObject* self, void* base) {
  if (spec.note_atomic == nullptr || f.atomic_bit < 0 || !ValueInside(spec, self) ||
      static_cast<char*>(base) != reinterpret_cast<char*>(self) + spec.value_offset) {
    return;
  }
  const std::uint64_t bit = std::uint64_t{1} << f.atomic_bit;
  const std::uint64_t mask = AtomicMask(self);
  SetAtomicMask(self, HoldsOnlyAtomic(f.ops, static_cast<char*>(base) + f.offset) ? mask | bit : mask & ~bit);
}

namespace {

struct TrackedSearch {
  PyObject* own_class;
  bool found = false;
};

int FlagTracked(PyObject* referent, void* arg) {
  auto* search = static_cast<TrackedSearch*>(arg);
  if (referent != search->own_class && MayBeTracked(referent)) search->found = true;
  return 0;
}

}  // namespace

// True when the record refers to an object the collector may track (a container that is untracked
// now may not stay so). Its own traverse lists what it refers to; its class does not count, as a
// class outlives its instances.
bool RefersToTracked(PyObject* self) {
  TrackedSearch search{reinterpret_cast<PyObject*>(Py_TYPE(self))};
  Py_TYPE(self)->tp_traverse(self, &FlagTracked, &search);
  return search.found;
}

// An untracked record may hold a container no one else refers to (one a store decoded, holding only
// atomic values): it cannot close a cycle while the record is its only holder. Before it is handed to
// another holder (a copy, pickle's arguments), the record is tracked again.
void TrackBeforeSharing(PyObject* self) {
  if (!PyObject_GC_IsTracked(self) && RefersToTracked(self)) PyObject_GC_Track(self);
}

void TrackBeforeTraverse(PyObject* self, visitproc visit) {
  if (visit == &FlagTracked || Py_REFCNT(self) <= 0 || IsDying(self)) return;
  TrackBeforeSharing(self);
}

int FlagTrackedReferent(PyObject* referent, void* found) {
  if (!MayBeTrackedHere(referent)) return 0;
  *static_cast<bool*>(found) = true;
  return 1;  // ends the visit: one is enough
}

}  // namespace qo::py::internal

namespace qo::py {

void TrackAgain(py::handle self) {
  // Called around a store the kit did not see, perhaps before it: every field is visited from now on.
  if (const internal::RecordSpec* spec = internal::RecordSpecOf(self.ptr())) {
    if (spec->note_atomic != nullptr) internal::SetAtomicMask(self.ptr(), 0);
  }
  if (!PyObject_GC_IsTracked(self.ptr())) PyObject_GC_Track(self.ptr());
}

void TrackAgainAt(py::handle self, const void* member) {
  const internal::RecordSpec* spec = internal::RecordSpecOf(self.ptr());
  if (spec == nullptr || spec->note_atomic == nullptr) {
    TrackAgain(self);
    return;
  }
  const auto at = static_cast<const char*>(member) - (reinterpret_cast<const char*>(self.ptr()) + spec->value_offset);
  bool found = false;
  for (const internal::RecordField& f : spec->fields) {
    if (f.atomic_bit >= 0 && static_cast<std::ptrdiff_t>(f.offset) == at) {
      internal::ForgetAtomic(f, self.ptr());
      found = true;
    }
  }
  if (!found) internal::SetAtomicMask(self.ptr(), 0);  // not a field of the value inside the object
  if (!PyObject_GC_IsTracked(self.ptr())) PyObject_GC_Track(self.ptr());
}

void TrackAfterRead(py::handle self) {
  if (!PyObject_GC_IsTracked(self.ptr())) PyObject_GC_Track(self.ptr());
}

void TrackIfReferring(py::handle self) {
  // After the store: what each field holds now is noted before the traverse below reads the mask.
  if (const internal::RecordSpec* spec = internal::RecordSpecOf(self.ptr())) {
    if (spec->note_atomic != nullptr) spec->note_atomic(self.ptr());
  }
  if (!PyObject_GC_IsTracked(self.ptr()) && internal::RefersToTracked(self.ptr())) PyObject_GC_Track(self.ptr());
}

void UntrackAtomicTuple(py::handle tuple) {
  PyObject* t = tuple.ptr();
  if (!PyTuple_CheckExact(t) || !PyObject_GC_IsTracked(t)) return;
  for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(t); i < n; ++i) {
    if (internal::MayBeTracked(PyTuple_GET_ITEM(t, i))) return;
  }
  PyObject_GC_UnTrack(t);
}

namespace {

// An exact list or dict whose items (and keys) are all atomic by the collector's rule (MayBeTracked).
bool HoldsOnlyAtomic(PyObject* container) {
  if (PyList_CheckExact(container)) {
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(container); i < n; ++i) {
      if (internal::MayBeTracked(PyList_GET_ITEM(container, i))) return false;
    }
    return true;
  }
  if (PyDict_CheckExact(container)) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(container, &pos, &key, &value)) {
      if (internal::MayBeTracked(key) || internal::MayBeTracked(value)) return false;
    }
    return true;
  }
  return false;
}

struct OwnedAtomicSearch {
  bool deferred;  // the field being visited holds its value in a form of record_fields.hpp
  bool decoded;
  bool found = false;
};

// An untracked record of an exact class bound untracked_while_atomic that nothing else can reach:
// no other reference, no weak reference, not in pybind11's registry (where C++ code could find it
// by its value's address). Its own rules keep it out of the collector only while that is sound.
bool IsOwnedUntrackedRecord(PyObject* obj) {
  if (Py_REFCNT(obj) != 1 || PyObject_GC_IsTracked(obj)) return false;
  const internal::RecordSpec* spec = internal::ExactRecordSpec(obj);
  if (spec == nullptr || !spec->untrack_atomic) return false;
  auto* inst = reinterpret_cast<py::detail::instance*>(obj);
  return inst->simple_layout && !inst->simple_instance_registered && inst->weakrefs == nullptr;
}

// A visitproc over one field: sets `found` when the field refers to an object that could close a
// cycle through the untracked record.
int FlagNotOwnedAtomic(PyObject* referent, void* arg) {
  auto* search = static_cast<OwnedAtomicSearch*>(arg);
  if (!internal::MayBeTracked(referent)) return 0;
  const bool owned = search->deferred ? (search->decoded || Py_REFCNT(referent) == 1) && HoldsOnlyAtomic(referent)
                                      : IsOwnedUntrackedRecord(referent);
  if (!owned) search->found = true;
  return 0;
}

}  // namespace

void UntrackIfOwnedAtomic(py::handle record, bool decoded) {
  PyObject* self = record.ptr();
  if (!PyObject_IS_GC(self) || !PyObject_GC_IsTracked(self)) return;
  const internal::RecordSpec* found = internal::ExactRecordSpec(self);
  if (found == nullptr) return;
  const internal::RecordSpec& spec = *found;
  if (!spec.untrack_atomic || spec.hidden_state || spec.fields.empty()) return;
  // Not the value of a Python subclass's instance, nor one still being built.
  void* base = spec.fields.front().self_ptr(self);
  if (base == nullptr) {
    PyErr_Clear();
    return;
  }
  OwnedAtomicSearch search{false, decoded};
  for (const internal::RecordField& f : spec.fields) {
    if (f.ops->visit == nullptr) continue;
    search.deferred = f.ops->peek != nullptr;
    f.ops->visit(static_cast<char*>(base) + f.offset, &FlagNotOwnedAtomic, &search);
    if (search.found) return;
  }
  PyObject_GC_UnTrack(self);
}

py::object RecordReferents(py::handle record) {
  const internal::RecordSpec* spec = internal::RecordSpecOf(record.ptr());
  if (spec == nullptr) return py::none();
  py::dict fields;
  for (const internal::RecordField& f : spec->fields) {
    void* base = f.self_ptr(record.ptr());
    if (base == nullptr) throw py::error_already_set();
    void* field = static_cast<char*>(base) + f.offset;
    py::list held;
    if (f.ops->visit == nullptr) {  // a C++ value
    } else if (f.ops->peek == nullptr) {  // a Python object member
      if (PyObject* o = *static_cast<PyObject**>(field)) held.append(o);
    } else {
      f.ops->visit(
          field, [](PyObject* o, void* list) { return PyList_Append(static_cast<PyObject*>(list), o); }, held.ptr());
    }
    fields[f.key] = held;
  }
  return py::make_tuple(spec->untrack_atomic, fields);
}

}  // namespace qo::py
