// Record fields that cost what their data costs, for the record kit (record.hpp).
//
//   struct Chunk { py::object id; qo::py::LazyDict metadata; qo::py::VectorField embedding; };
//   qo::py::Record<Chunk>(m, "Chunk")
//       .field("id", &Chunk::id)
//       .field("metadata", &Chunk::metadata, qo::py::kNewDict)
//       .field("embedding", &Chunk::embedding, qo::py::kNone);
//
// LazyDict: a dict field whose default (kNewDict) is made on first read of the attribute and kept
// from then on; until then the field holds nothing, and equality, repr and copies read it as {}
// (copy.copy shares a dict once there is one; before, each copy makes its own). A dict the caller
// passes is kept as that very dict; C++ code may hand over one no one else sees with Adopt (see
// there), which keeps the items of a dict of plain values, nested dicts of plain values included
// (a search hit's metadata with its "retrieval" entry), and makes the dicts again on first read. A member that was a py::object turns into one without touching the code that makes the
// struct; every C++ read of it must then say Get or Peek, which the compiler enforces.
//
// LazyList: the same for a list field whose default (kNewList) is an empty list of its own: made on
// first read and kept, read as [] until then; a list (or any value) the caller passes is kept as is.
// C++ code that decoded a new list (a store) may hand it over with Adopt (see there).
//
// CoercedLazyDict, CoercedLazyList: a LazyDict or LazyList for a field that takes what dict() or
// list() takes, as a py::dict or py::list member does: a dict (a list) or an instance of a subclass
// is kept as that very object, anything else is converted through dict(value) (list(value)) and the
// error that raises (TypeError, ValueError) reaches the caller with its own text. Nothing is stored
// when the conversion fails. C++ code that makes the struct hands over a value as is.
//
// LazyObject<Make>: a field whose default is made by `Make` (a function of no arguments, run with the
// GIL) on first read and kept from then on; until then the field holds nothing, so a record whose
// default would be a container or an object of its own (an asyncio.Event) holds none while no one
// asks for it. Equality, repr and copies read it as an attribute read does (making and keeping the
// value): the made object's identity is the record's, and a copy.copy shares it as it shares any
// field's value. A value the caller passes, or C++ code stores through Set, is kept as given. C++
// reads go through Get, after which a record that may be untracked (untracked_while_atomic) is
// told with TrackAgain. The field is declared with a Factory or UnshownFactory default, which shows
// in the signature; `Make` makes the value.
//
// VectorField: a vector of numbers (an embedding). A non-empty list of floats given to the field is kept as a C++ array of its exact values: 4 bytes
// a value when every value is exactly a float32, 8 otherwise. Python's list of float objects costs
// about 32 bytes a value and the collector walks it on every full pass, which is what made a chunk
// with a 384-dimension vector several times the size of its text and vector. The first read makes
// the list and keeps it: from then on the field is that list (reads give the same object, its
// mutations are the record's), and the array is freed. Anything else (None, an empty list, a list
// holding other than floats, an array object) is kept as the very object given. kNone leaves the
// field None; kNewList makes it an empty list.
//
// Concurrency: needs the GIL, as the records that hold it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "bridge/record.hpp"

namespace qo::py {

namespace internal {

// A lazy container field's one word: the container once made or given (a reference of its own), or,
// while none was made, the references kept in its place (owned, copied as new references, released
// together: an array with their count first), told apart by the word's low bit (an array of pointers
// never starts at an odd address). The collector walks over every record at each full collection,
// and a record's size is most of what that walk costs.
class LazyWord {
 public:
  LazyWord() = default;
  // Holds `object` (null for nothing).
  explicit LazyWord(py::object object) : word_(reinterpret_cast<std::uintptr_t>(object.release().ptr())) {}
  LazyWord(const LazyWord& other);
  LazyWord& operator=(const LazyWord& other);
  LazyWord(LazyWord&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  LazyWord& operator=(LazyWord&& other) noexcept;
  ~LazyWord() { Release(); }

  // The container, borrowed; null while none was made or given.
  PyObject* object() const { return (word_ & kItems) != 0 ? nullptr : reinterpret_cast<PyObject*>(word_); }
  // Holds `value` (a new reference; null for nothing) in place of what was held, which is released
  // once the word holds the new value.
  void SetObject(py::handle value);
  // The container handed over, the word left empty; kept references stay where they are.
  py::object TakeObject();
  // Releases what is held and makes room for `n` references (null until the caller fills them with
  // new ones).
  PyObject** ResetItems(std::size_t n);
  // Taken out first: a reference released may run code (a finaliser) that reads this field again.
  void Release() {
    if (word_ != 0) Drop(std::exchange(word_, 0));
  }
  // The references kept while no container was made (none while one is held).
  std::size_t size() const { return (word_ & kItems) != 0 ? reinterpret_cast<std::uintptr_t>(Items()[0]) : 0; }
  PyObject* operator[](std::size_t i) const { return Items()[i + 1]; }

 private:
  static constexpr std::uintptr_t kItems = 1;
  PyObject** Items() const { return reinterpret_cast<PyObject**>(word_ & ~kItems); }
  // Releases what `word` held (no longer this field's): inline for the empty word and a container,
  // which most fields let go.
  static void Drop(std::uintptr_t word) {
    if ((word & kItems) == 0) {
      Py_XDECREF(reinterpret_cast<PyObject*>(word));
    } else {
      DropItems(reinterpret_cast<PyObject**>(word & ~kItems));
    }
  }
  static void DropItems(PyObject** items);

  std::uintptr_t word_ = 0;
};

}  // namespace internal

class LazyDict {
 public:
  LazyDict() = default;
  // For C++ code that makes a record (`Message{role, content, metadata}`): the value is kept as
  // given, and a null object leaves the dict to be made on first read. Readers go through Get or Peek.
  LazyDict(py::object value) : held_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  void Set(py::handle value) { held_.SetObject(value); }
  // Takes `dict`, a dict no one else refers to or will see (one a store decoded, one the record
  // alone held): when it holds only objects the collector ignores (texts, numbers) and exact dicts
  // that only it refers to holding the same (a few levels deep), its keys and values are kept
  // instead and the dicts are made again on first read, so the record holds no container until
  // then and a copy of the record makes its own. Else as Set.
  void Adopt(py::handle dict);
  // Holds the entries of a dict not made yet: key, value, key, value... from `items`. When every
  // one is an object the collector ignores, the dict is made on first read (as after Adopt);
  // else it is made now (as Set).
  void AdoptItems(std::span<PyObject* const> items);
  // The dict, made and kept on first read.
  py::object Get();
  // The value without keeping anything: a new dict while none was made.
  py::object Peek() const { return held() != nullptr ? py::reinterpret_borrow<py::object>(held()) : MakeDict(); }
  // True when Peek gives the field's own object (one set or made), which a reader that changes or
  // keeps what it reads copies first; false when Peek makes a new dict each time.
  bool holds_object() const { return held() != nullptr; }
  // For the record kit: the value, or null while it holds no items and none was made (copies then
  // leave it to the default).
  py::object Stored() const { return held() != nullptr || held_.size() > 0 ? Peek() : py::object(); }
  // The object set or made (borrowed), null while none was.
  PyObject* held() const { return held_.object(); }
  // That object handed over, the field left to make its dict again on first read.
  py::object TakeHeld() { return held_.TakeObject(); }

 private:
  py::object MakeDict() const;

  internal::LazyWord held_;  // the dict, or key then value (a nested dict packed in place) while none was made
};

class LazyList {
 public:
  LazyList() = default;

  void Set(py::handle value) { held_.SetObject(value); }
  // Takes `list`, a new list no one else refers to (one a store decoded): when it holds only
  // objects the collector ignores (texts, numbers), their references are kept instead and the list
  // is made again on first read, so the record holds no container until then. Else as Set.
  void Adopt(py::handle list);
  // The list, made and kept on first read.
  py::object Get();
  // The value without keeping anything: a new list while none was made.
  py::object Peek() const { return held() != nullptr ? py::reinterpret_borrow<py::object>(held()) : MakeList(); }
  // For the record kit: the value, or null while it holds no items and none was made (copies then
  // leave it to the default).
  py::object Stored() const { return held() != nullptr || held_.size() > 0 ? Peek() : py::object(); }
  // The object set or made (borrowed), null while none was.
  PyObject* held() const { return held_.object(); }
  // That object handed over, the field left to make its list again on first read.
  py::object TakeHeld() { return held_.TakeObject(); }

 private:
  py::object MakeList() const;

  internal::LazyWord held_;  // the list, or its items while none was made
};

class CoercedLazyDict : public LazyDict {
 public:
  using LazyDict::LazyDict;
  void Set(py::handle value) {
    if (PyDict_Check(value.ptr())) {
      LazyDict::Set(value);
      return;
    }
    py::object converted = Steal(
        PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), value.ptr()));
    LazyDict::Set(converted);
  }
};

class CoercedLazyList : public LazyList {
 public:
  using LazyList::LazyList;
  void Set(py::handle value) {
    if (PyList_Check(value.ptr())) {
      LazyList::Set(value);
      return;
    }
    py::object converted = Steal(PySequence_List(value.ptr()));
    if (!converted) throw py::error_already_set();
    LazyList::Set(converted);
  }
};

template <py::object (*Make)()>
class LazyObject {
 public:
  static constexpr bool kMadeOnRead = true;
  LazyObject() = default;
  LazyObject(py::object value) : object_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  void Set(py::handle value) { object_ = py::reinterpret_borrow<py::object>(value); }
  // The value, made and kept on first read.
  py::object Get() {
    if (!object_) object_ = Make();
    return object_;
  }
  // Whether the value was made (or given) yet.
  bool made() const { return static_cast<bool>(object_); }
  py::object& held() { return object_; }

 private:
  py::object object_;
};

class VectorField {
 public:
  VectorField() = default;
  VectorField(const VectorField& other);
  VectorField& operator=(const VectorField& other);
  VectorField(VectorField&&) noexcept = default;
  VectorField& operator=(VectorField&&) noexcept = default;
  ~VectorField() = default;

  // Stores `value` as described above.
  void Set(py::handle value);
  // Stores `values` as Set stores a list of those floats, without making the list first (for a
  // store that holds the vector decoded). No values store an empty list.
  void SetValues(std::span<const double> values);
  // The value for Python, made and kept on first read of packed values.
  py::object Get();
  // The value for Python without keeping anything: packed values come as a new list each time.
  // For code that only passes the vector on (to an index that keeps its own copy).
  py::object Peek() const;
  py::object Stored() const { return Peek(); }

  // The packed float32 values while the field holds them (null otherwise), with their number. They
  // never change once packed, so an index may keep the pointer and read them on any thread without
  // the GIL: a store then shares the record's array instead of keeping a copy of its own.
  const std::shared_ptr<const float[]>& narrow() const { return narrow_; }
  std::uint32_t packed_size() const { return size_; }
  // The packed values while the field holds them as doubles (some value not exactly a float32);
  // empty otherwise.
  std::span<const double> wide() const { return wide_ ? std::span<const double>(wide_.get(), size_) : std::span<const double>(); }

  // The object the field holds (null while it holds packed values or nothing), for the collector.
  py::object& held() { return object_; }

 private:
  py::object MakeList() const;

  py::object object_;
  std::shared_ptr<const float[]> narrow_;  // shared by copies of the record and by indexes
  std::unique_ptr<double[]> wide_;
  std::uint32_t size_ = 0;  // of the packed values
};

// Instances of `cls` count as atomic for Record::untracked_while_atomic: for a class whose instances
// all live as long as it does, held by the package for the process (an enumeration's members). Such
// an object is always reachable, so a record referring to it is never part of a garbage cycle
// through it, and the collector need not see the reference.
void TreatInstancesAsPermanent(py::handle cls);

namespace internal {

// True when `obj` is an instance of a class given to TreatInstancesAsPermanent.
bool IsPermanent(PyObject* obj);

// The operations of a field type with Set, Get, Peek and held(): a read that makes the value tracks
// an untracked record again (Record::untracked_while_atomic).
inline PyObject* HeldPtr(PyObject* held) { return held; }
inline PyObject* HeldPtr(const py::object& held) { return held.ptr(); }

template <class F>
struct DeferredFieldOps {
  static void Assign(void* field, py::handle value, const std::string&, const std::string&) {
    static_cast<F*>(field)->Set(value);
  }
  static py::object Get(void* field, py::handle self) {
    py::object value = static_cast<F*>(field)->Get();
    if (PyObject_IS_GC(value.ptr())) TrackAfterRead(self);
    return value;
  }
  static py::object Peek(void* field) { return static_cast<const F*>(field)->Stored(); }
  static int Visit(void* field, visitproc visit, void* arg) {
    Py_VISIT(HeldPtr(static_cast<F*>(field)->held()));
    return 0;
  }
  static void Clear(void* field) {
    F& f = *static_cast<F*>(field);
    if constexpr (requires { f.TakeHeld(); }) {
      py::object dropped = f.TakeHeld();
    } else {
      py::object dropped = std::move(f.held());
    }
  }

  static constexpr FieldOps kOps{&Assign, &Get, &Visit, &Clear, &Peek};
};

template <>
struct FieldOpsOf<VectorField> : DeferredFieldOps<VectorField> {};
template <>
struct FieldOpsOf<LazyDict> : DeferredFieldOps<LazyDict> {};
template <>
struct FieldOpsOf<LazyList> : DeferredFieldOps<LazyList> {};
template <>
struct FieldOpsOf<CoercedLazyDict> : DeferredFieldOps<CoercedLazyDict> {};
template <>
struct FieldOpsOf<CoercedLazyList> : DeferredFieldOps<CoercedLazyList> {};

template <py::object (*Make)()>
struct FieldOpsOf<LazyObject<Make>> : DeferredFieldOps<LazyObject<Make>> {
  using Base = DeferredFieldOps<LazyObject<Make>>;
  // Read as Get (peek_keeps): equality, repr and copies see the object the field keeps.
  static py::object Peek(void* field) { return static_cast<LazyObject<Make>*>(field)->Get(); }

  static constexpr FieldOps kOps{&Base::Assign, &Base::Get, &Base::Visit, &Base::Clear, &Peek, /*peek_keeps=*/true};
};

template <>
inline void DefaultNewList<VectorField>(void* field) {
  static_cast<VectorField*>(field)->Set(py::list());
}
template <>
inline void DefaultNewDict<LazyDict>(void*) {}  // made on first read
template <>
inline void DefaultNewList<LazyList>(void*) {}  // made on first read
template <>
inline void DefaultNewDict<CoercedLazyDict>(void*) {}  // made on first read
template <>
inline void DefaultNewList<CoercedLazyList>(void*) {}  // made on first read

}  // namespace internal
}  // namespace qo::py

namespace pybind11::detail {

// For the record kit's signature text and pybind11 calls: the field's value as Python sees it.
template <pybind11::object (*Make)()>
struct type_caster<qo::py::LazyObject<Make>> {
  PYBIND11_TYPE_CASTER(qo::py::LazyObject<Make>, const_name("object"));
  bool load(handle src, bool) {
    value.Set(src);
    return true;
  }
  static handle cast(const qo::py::LazyObject<Make>& v, return_value_policy, handle) {
    return const_cast<qo::py::LazyObject<Make>&>(v).Get().release();
  }
};

template <>
struct type_caster<qo::py::VectorField> {
  PYBIND11_TYPE_CASTER(qo::py::VectorField, const_name("object"));
  bool load(handle src, bool) {
    value.Set(src);
    return true;
  }
  static handle cast(const qo::py::VectorField& v, return_value_policy, handle) { return v.Peek().release(); }
};

template <>
struct type_caster<qo::py::LazyDict> {
  PYBIND11_TYPE_CASTER(qo::py::LazyDict, const_name("object"));
  bool load(handle src, bool) {
    value.Set(src);
    return true;
  }
  static handle cast(const qo::py::LazyDict& v, return_value_policy, handle) { return v.Peek().release(); }
};

template <>
struct type_caster<qo::py::LazyList> {
  PYBIND11_TYPE_CASTER(qo::py::LazyList, const_name("object"));
  bool load(handle src, bool) {
    value.Set(src);
    return true;
  }
  static handle cast(const qo::py::LazyList& v, return_value_policy, handle) { return v.Peek().release(); }
};

// A pybind11 call takes a dict (a list) for the coerced fields, as for py::dict and py::list, and
// the record kit declares the field's type as theirs (`__field_types__`).
template <>
struct type_caster<qo::py::CoercedLazyDict> {
  PYBIND11_TYPE_CASTER(qo::py::CoercedLazyDict, const_name("dict"));
  bool load(handle src, bool) {
    if (!PyDict_Check(src.ptr())) return false;
    value.Set(src);
    return true;
  }
  static handle cast(const qo::py::CoercedLazyDict& v, return_value_policy, handle) { return v.Peek().release(); }
};

template <>
struct type_caster<qo::py::CoercedLazyList> {
  PYBIND11_TYPE_CASTER(qo::py::CoercedLazyList, const_name("list"));
  bool load(handle src, bool) {
    if (!PyList_Check(src.ptr())) return false;
    value.Set(src);
    return true;
  }
  static handle cast(const qo::py::CoercedLazyList& v, return_value_policy, handle) { return v.Peek().release(); }
};

}  // namespace pybind11::detail
