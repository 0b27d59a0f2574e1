// Records: C++ structs bound as Python value classes with the behaviour of a dataclass.
//
//   struct Message { std::string role; std::string content; py::dict metadata; };
//   qo::py::Record<Message>(m, "Message", "A chat message.")
//       .field("role", &Message::role)
//       .field("content", &Message::content)
//       .field("metadata", &Message::metadata, qo::py::kNewDict);
//
// gives positional and keyword construction in field order, defaults (a fresh container per
// instance for kNewDict / kNewList / Factory / Fresh, one shared object for Same), Python's own
// TypeError texts for a missing, unknown or repeated argument, attribute access, field-wise equality
// between instances of the same class, no hash (hash() raises TypeError), the dataclass-style repr,
// __match_args__, and copy.copy, copy.deepcopy and pickle (record_copies.hpp: a copy is rebuilt
// through the constructor from the field values; a Python subclass keeps its class and attributes).
// .frozen() makes assignment raise dataclasses.FrozenInstanceError and gives a field-wise hash.
// `Cls.__field_types__()` gives the declared type of each field whose member type the constructor
// enforces ("str", "float", "dict", "List[float]", a record class as "module.Qualname"); fields held
// as any Python object are left out. Tools that compare the type stubs with the runtime read it.
// A field given a value of the wrong type raises TypeError naming the field and the expected type.
// A struct that also holds Python objects outside its fields (hidden state) gives them to the
// collector with `int TraverseHidden(visitproc, void*) const` and `void ClearHidden()`, which the
// record's GC slots call beside the fields.
// .untracked_while_atomic() leaves a record the constructor made out of the cyclic collector while
// everything it refers to is of a type the collector ignores (str, int, float, None, date-times, a
// tuple the collector has untracked): such a record cannot be part of a cycle, and a full pass
// spends on it only the look its holder (a list, say) gives each element. Storing
// any other object through an attribute, or reading a field that makes one (record_fields.hpp),
// tracks it again; C++ code that stores one in a member of a live record calls TrackAgain(self).
// Only for records whose C++ writers do so.
// Such a record also keeps which of its fields hold an object that can take no part in a cycle (one
// of those atomic types, or an untracked tuple, or a record that stays out of the collector for good),
// and its traverse hands the collector only the other fields: a full pass spends nothing on the texts,
// numbers and date-times of the records it walks. What a field holds is noted wherever the kit stores
// one (construction, New, copies, the attribute setter); a field holding nothing yet (a deferred
// field, record_fields.hpp, before its container is made) is visited. C++ code that stores into a
// member of a live record says so with TrackAgain (every field visited from then on) or TrackAgainAt
// (that field), or, once done, TrackIfReferring (all noted afresh), as it must anyway for the record
// to be tracked again.
// gc.get_referents(record) lists the fields' objects that may be part of a cycle, not the others.
// A record that can never come to refer to anything the collector tracks counts as atomic too, for
// the records, and the tuples (UntrackAtomicTuple), that hold it: an untracked instance of the bound
// class itself (never a Python subclass's) when the class holds no Python object at all, or when it
// is frozen, untracked_while_atomic, and every field is a plain one (no field of record_fields.hpp,
// whose read makes a container, and no hidden state). A frozen record's fields never change: a
// second __init__ of an instance already built leaves it as it is, as pybind11 leaves the instances
// it registered, and C++ code never stores into a frozen record that was handed out.
// Fields of the types in record_fields.hpp hold their value in a cheaper form until it is read;
// equality, repr, hash and copies read them without making that value (FieldOps::peek).
// An instance holds its value inside the Python object (record_storage.hpp); NewInstance makes one
// from a C++ value without pybind11's cast machinery. Calling the class itself runs the constructor
// as a vectorcall below pybind11's dispatcher (same matching, conversions, defaults and texts); a
// Python subclass, or a class whose __init__ a module replaced (CheckAfterInit), takes the ordinary
// call. A record none of whose fields (nor hidden state) can hold a Python object is left out of the
// cyclic collector: it cannot be part of a cycle.
//
// The kit's compiled parts: record.cpp matches a call's arguments, installs the direct constructor
// and the field descriptors, and writes the signature; record_methods.cpp holds the shared record
// methods and the reconstructor of copies and pickles; record_untrack.cpp holds what the collector is
// told (the registry of record classes, MayBeTracked, the mask of atomic fields, TrackAgain and the
// untracking). record_parts.hpp is what they call in each other.
//
// Concurrency: binding and every generated method need the GIL.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "bridge/error.hpp"
#include "bridge/instance.hpp"
#include "bridge/methods.hpp"
#include "bridge/plain.hpp"
#include "bridge/record_storage.hpp"
#include "bridge/signatures.hpp"
#include "bridge/values.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::py {
namespace py = pybind11;

// Default markers for .field().
struct NewDictT {};
struct NewListT {};
struct NoneT {};
inline constexpr NewDictT kNewDict{};
inline constexpr NewListT kNewList{};
inline constexpr NoneT kNone{};  // None for a py::object member, nullopt for a std::optional member

// A default made fresh for each instance: .field("items", &T::items, Factory([] { return ...; })).
template <class F>
struct FactoryT {
  F make;
};
template <class F>
FactoryT<F> Factory(F f) {
  return {std::move(f)};
}

// A Factory default the constructor's signature shows as `<factory>` without making one when the
// class is bound: for a default whose module need not load until the first record is made (an
// asyncio.Event, say). A plain Factory is made once at bind to show its value when that is a
// literal, else `<factory>` too.
template <class F>
struct UnshownFactoryT {
  F make;
};
template <class F>
UnshownFactoryT<F> UnshownFactory(F f) {
  return {std::move(f)};
}
template <class X>
struct IsUnshownFactory : std::false_type {};
template <class F>
struct IsUnshownFactory<UnshownFactoryT<F>> : std::true_type {};

// A default that is always the same object (an enumeration member, an immutable value): every
// instance gets `value` itself, and the constructor's signature shows it. The default holds one
// reference to it for good.
template <class F>
struct SameT {
  F make;
};
inline auto Same(py::object value) {
  PyObject* p = value.release().ptr();
  auto make = [p] { return py::reinterpret_borrow<py::object>(p); };
  return SameT<decltype(make)>{make};
}
template <class X>
struct IsSame : std::false_type {};
template <class F>
struct IsSame<SameT<F>> : std::true_type {};

// A default made afresh for each instance by calling `cls` with no arguments. The default holds one
// reference to `cls` for good.
inline auto Fresh(py::object cls) {
  PyObject* p = cls.release().ptr();
  return Factory([p] { return py::reinterpret_borrow<py::object>(p)(); });
}

namespace internal {

// What one member type needs: converting a Python value into a field, reading a field back, and
// the garbage collector's visit and clear. Instantiated once per member type (FieldOpsOf<M>), not
// per record or per field, so a record's fields cost the compiler little beyond their first of a
// type: a field is reached through the type's operations and its offset in the struct.
struct FieldOps {
  // Converts `value` and stores it in `field`; TypeError naming the record and field when it does
  // not convert.
  void (*assign)(void* field, py::handle value, const std::string& record, const std::string& name);
  // The field's value for Python; `self` keeps a referenced C++ value alive.
  py::object (*get)(void* field, py::handle self);
  // Null for a member that holds no Python object.
  int (*visit)(void* field, visitproc visit, void* arg);
  void (*clear)(void* field);
  // The value without keeping anything it makes; null when `get` keeps nothing either.
  py::object (*peek)(void* field) = nullptr;
  // Equality, repr and copies read the field as `get` does, keeping what it makes (LazyObject,
  // record_fields.hpp: the made value's identity is the record's).
  bool peek_keeps = false;
  // A number member's type as pybind11 names it, which a bool is refused as (True is an int to Python
  // but no count, size or time); null for any other member.
  const char* refuses_bool_as = nullptr;
};

// Fills a field with its default; null for a required field.
using DefaultFn = std::function<void(void* field)>;

// The kind of number a field holds, read when it is stored as bridge/values.hpp reads that kind
// (Record::count and Record::number); kAny for a field read by its member's conversion alone.
enum class FieldNumber : unsigned char { kAny, kCount, kReal };

// What a record class knows of its fields, independent of the field types.
struct RecordField {
  std::string name;
  py::object key;  // `name` as an interned str, which call sites' keyword names usually are
  bool required = true;
  const FieldOps* ops = nullptr;
  std::size_t offset = 0;             // of the member in the record struct
  void* (*self_ptr)(PyObject*) = nullptr;  // the struct inside a bound instance; null with an error set
  DefaultFn apply_default;
  // The field's bit in the record's mask of atomic fields (record_storage.hpp), -1 for none.
  int atomic_bit = -1;

  py::object shown_default;  // the default for the signature text; unset when it cannot be shown
  bool fresh_default = false;  // the default is made afresh for each instance (not one shared object)
  // The member type as pybind11 names it, "%" standing for the next entry of `declared_classes`
  // (a bound C++ class, named once its Python class exists); empty for any Python object.
  std::string declared_type;
  std::vector<const std::type_info*> declared_classes;
  // The number it holds (see Record::count and Record::number), and whether None is taken too.
  FieldNumber number = FieldNumber::kAny;
  bool number_none_ok = false;
  // Python-facing accessors on the bound instance.
  py::object get(py::handle self) const;
  void set(py::handle self, py::handle value, const std::string& record) const;
  // The value as get gives it, without keeping what it makes (for equality, repr and copies).
  py::object peek(py::handle self) const;
};

struct RecordSpec {
  std::string name;
  bool frozen = false;
  bool untrack_atomic = false;
  bool hidden_state = false;  // the struct holds Python objects outside its fields (TraverseHidden)
  // The struct names fields that may hold a caller's large containers (LetGoOfLargeFields): a value
  // a store replaces in one of its Python-object fields is let go as the dealloc lets those go.
  bool lets_go_in_steps = false;
  std::vector<RecordField> fields;
  // Where an instance holds its value when it is inside the object (record_storage.hpp).
  Py_ssize_t value_offset = 0;
  // Notes afresh which fields of `self` (its value inside the object) hold atomic values; null for a
  // class that keeps no such mask (not untracked_while_atomic).
  void (*note_atomic)(PyObject* self) = nullptr;
  // The class's own __init__ and tp_new when the direct call was installed: a module or a user that
  // replaces either (a checking wrapper, say) gets the ordinary call through them again.
  py::object init;
  newfunc tp_new = nullptr;
  // A new instance of the bound class holding a C++ copy of `self`'s value (an instance of it).
  py::object (*copy_value)(py::handle self) = nullptr;
  // Whether an untracked exact instance can never come to refer to a tracked object (record_untrack.cpp,
  // IsLastingRecord): -1 until first asked, once the class is bound; it depends on the fields alone.
  mutable signed char lasting = -1;
};

// Parses (args, kwargs) against the fields: for each field, the given value or null when it takes
// its default. Raises TypeError with Python's own texts. `qualname` is the class's __qualname__.
std::vector<PyObject*> MatchArguments(const RecordSpec& spec, const std::string& qualname, py::args args,
                                      py::kwargs kwargs);
// The same for a vectorcall's arguments, into `given` (room for one entry per field).
void MatchVectorArguments(const RecordSpec& spec, PyObject* const* args, std::size_t nargs, PyObject* kwnames,
                          PyObject** given);
// Fills the struct at `base` from MatchArguments' result: given values converted, defaults applied.
void FillRecord(const RecordSpec& spec, void* base, PyObject* const* given);
inline void FillRecord(const RecordSpec& spec, void* base, const std::vector<PyObject*>& given) {
  FillRecord(spec, base, given.data());
}

// Makes calling the class `cls` run `call` (a vectorcall below pybind11's dispatcher), remembering
// its __init__ and tp_new in `spec`; nothing where the interpreter's classes take no vectorcall.
void InstallDirectConstructor(py::handle cls, RecordSpec& spec, vectorcallfunc call);
// True when a call of `type`, the bound class itself, may take the direct constructor of `spec`: it
// still has the constructor InstallDirectConstructor saw.
bool DirectConstructorApplies(PyTypeObject* type, const RecordSpec& spec);
// The ordinary call of a class (its metaclass's tp_call), for a vectorcall that does not apply.
PyObject* CallThroughMetaclass(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames);

// Installs __repr__, __eq__, __hash__, __match_args__ on the class; reads fields through `spec`.
void InstallRecordMethods(py::handle cls, std::shared_ptr<RecordSpec> spec);
void UpdateMatchArgs(py::handle cls, const RecordSpec& spec);
// Gives the class the text signature of its constructor (the fields, in order).
void SetConstructorSignature(py::handle cls, const RecordSpec& spec);
void InstallFrozenHash(py::handle cls, std::shared_ptr<RecordSpec> spec);
// Python's messages name a class by tp_name; give it the plain class name, as a class statement does.
void UseShortTypeName(py::handle cls);
// Adds the getset descriptor of field `index` of `spec` to the class.
void AddFieldDescriptor(py::handle cls, std::shared_ptr<RecordSpec> spec, std::size_t index, const char* doc);

// The getset closure of one field: calls the field's accessors with Python's error conventions.
// An instance of the bound class itself is read and written in place (`exact`, `offset`, `ops`
// copied from the field), a Python subclass's instance through the field's accessors.
struct FieldAccess {
  std::shared_ptr<RecordSpec> spec;
  std::size_t index;
  std::string name;
  PyTypeObject* exact = nullptr;
  std::size_t offset = 0;
  const FieldOps* ops = nullptr;
  bool plain = false;  // a Python object member, read as stored (None while null)
  static PyObject* Get(PyObject* self, void* closure);
  static int Set(PyObject* self, PyObject* value, void* closure);
};

// TypeError for a value that does not convert to a field's type.
[[noreturn]] void RaiseFieldType(const std::string& record, const std::string& field, const char* expected,
                                 py::handle value);
[[noreturn]] void RaiseFrozen(const std::string& field);
// A visitproc that sets *(bool*)found, and ends the visit, when handed an object the collector may track.
int FlagTrackedReferent(PyObject* referent, void* found);
// True when `obj` is an object the collector may track now or later (the rule of
// Record::untracked_while_atomic); false for one that can never be part of a cycle.
bool MayBeTracked(PyObject* obj);
// True when the field at `field` (of operations `ops`) holds an object, and only objects that
// MayBeTracked says can never be part of a cycle. (A field holding nothing yet is visited: C++ code
// may make a deferred field's container with Get.)
bool HoldsOnlyAtomic(const FieldOps* ops, void* field);
// What the field at `field` refers to, in one visit: whether it holds any object, and whether one of
// them is an object the collector may track (MayBeTracked). HoldsOnlyAtomic is `any && !tracked`.
struct FieldReferents {
  bool any = false;
  bool tracked = false;
};
FieldReferents ReferentsOf(const FieldOps* ops, void* field);
// Has the collector visit field `f` of `self` from now on (its bit in the mask cleared).
void ForgetAtomic(const RecordField& f, PyObject* self);
// The mask of `self` after a store into field `f` (`base` its struct): the field's bit as its value
// is now. Nothing when the class keeps no mask or the value is not inside the object.
void NoteStored(const RecordSpec& spec, const RecordField& f, PyObject* self, void* base);
// Tracks `self`, an untracked record whose traverse `visit` is about to walk, when it refers to an
// object the collector may track: an untracked record's traverse is never the collector's, so the
// referents may leave the record. Nothing for the kit's own searches, nor for a record being freed.
void TrackBeforeTraverse(PyObject* self, visitproc visit);

template <class M>
M CastField(const std::string& record, const std::string& field, py::handle value) {
  if constexpr (std::is_same_v<M, py::object>) {
    return py::reinterpret_borrow<py::object>(value);
  } else if constexpr (std::is_same_v<M, std::string>) {
    // A str holding a lone surrogate has no UTF-8 form: say so, naming the field, rather than the
    // caster's "must be str, not str".
    if (PyUnicode_Check(value.ptr())) return Utf8Strict(value, (record + "." + field).c_str());
    try {
      return value.cast<M>();
    } catch (const py::cast_error&) {
      RaiseFieldType(record, field, py::detail::make_caster<M>::name.text, value);
    }
  } else {
    try {
      return value.cast<M>();
    } catch (const py::cast_error&) {
      RaiseFieldType(record, field, py::detail::make_caster<M>::name.text, value);
    }
  }
}

// The declared type of a member (see RecordField::declared_type).
template <class M>
void DeclareType(RecordField& f) {
  if constexpr (!std::is_same_v<M, py::object> && !std::is_same_v<M, py::handle>) {
    using Caster = py::detail::make_caster<M>;
    f.declared_type = Caster::name.text;
    for (const std::type_info* t : decltype(Caster::name)::types()) {
      if (t != nullptr) f.declared_classes.push_back(t);
    }
  }
}

template <class N, class... Ts>
inline constexpr bool IsOneOf = (std::is_same_v<N, Ts> || ...);

// The value type of std::optional<V>, and M itself for any other member type.
template <class M>
struct OptionalValue {
  using type = M;
};
template <class V>
struct OptionalValue<std::optional<V>> {
  using type = V;
};

template <class M>
struct FieldOpsOf {
  static constexpr bool kHoldsObject = std::is_base_of_v<py::handle, M>;

  static void Assign(void* field, py::handle value, const std::string& record, const std::string& name) {
    *static_cast<M*>(field) = CastField<M>(record, name, value);
  }
  static py::object Get(void* field, py::handle self) {
    M& v = *static_cast<M*>(field);
    if constexpr (kHoldsObject) {
      return v ? py::reinterpret_borrow<py::object>(v) : py::none();
    } else if constexpr (std::is_class_v<M> && !py::detail::is_copy_constructible<M>::value) {
      return py::cast(&v, py::return_value_policy::reference_internal, self);
    } else {
      return py::cast(v, py::return_value_policy::reference_internal, self);
    }
  }
  static int Visit(void* field, visitproc visit, void* arg) {
    if constexpr (kHoldsObject) Py_VISIT(static_cast<M*>(field)->ptr());
    return 0;
  }
  static void Clear(void* field) {
    if constexpr (kHoldsObject) M dropped = std::move(*static_cast<M*>(field));
  }

  static constexpr const char* BoolRefusedAs() {
    using N = typename OptionalValue<M>::type;
    if constexpr (IsOneOf<N, short, unsigned short, int, unsigned, long, unsigned long, long long, unsigned long long,
                          float, double>) {
      return py::detail::make_caster<M>::name.text;
    } else {
      return nullptr;
    }
  }

  static constexpr FieldOps kOps{&Assign, &Get, kHoldsObject ? &Visit : nullptr, kHoldsObject ? &Clear : nullptr,
                                 nullptr, false, BoolRefusedAs()};
};

// Defaults, per member type.
template <class M>
void DefaultNewDict(void* field) {
  *static_cast<M*>(field) = M(py::dict());
}
template <class M>
void DefaultNewList(void* field) {
  if constexpr (std::is_base_of_v<py::handle, M>) {
    *static_cast<M*>(field) = M(py::list());
  } else {
    *static_cast<M*>(field) = M();
  }
}
template <class M>
void DefaultNone(void* field) {
  if constexpr (std::is_base_of_v<py::handle, M>) {
    *static_cast<M*>(field) = py::none();
  } else {
    *static_cast<M*>(field) = M();
  }
}
template <class M>
DefaultFn DefaultValue(M value) {
  return [value = std::move(value)](void* field) { *static_cast<M*>(field) = value; };
}
template <class M, class F>
DefaultFn DefaultFactory(F make) {
  if constexpr (requires { M::kMadeOnRead; }) {
    return [](void*) {};  // the field makes its value on first read (LazyObject)
  } else {
    return [make = std::move(make)](void* field) { *static_cast<M*>(field) = M(make()); };
  }
}

template <class T>
void* SelfVoidPtr(PyObject* self) {
  return SelfPtr<T>(self);
}

}  // namespace internal

template <class T>
class Record {
 public:
  // Runs check(value) on each value the direct constructor builds, before its instance is made, so
  // that a class whose __init__ CheckAfterInit wrapped keeps the direct call: `init` is that
  // wrapper, which the direct call now stands for. Nothing for a class without the direct call.
  static void CheckDirectConstructions(std::function<void(const T&)> check, py::object init) {
    if (direct_spec_ == nullptr || !direct_spec_->init) return;
    after_init_ = new std::function<void(const T&)>(std::move(check));  // lives with the class
    direct_spec_->init = std::move(init);
  }

  // True when calling `cls` builds its instance as NewInstance builds one from the same values: it
  // is the class bound for T with the kit's own constructor (no __init__ or __new__ put in its place,
  // no check of CheckAfterInit). C++ code that makes instances from a caller's values itself does so
  // only then, and calls the class otherwise.
  static bool ConstructsDirectly(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return direct_spec_ != nullptr && after_init_ == nullptr && type == internal::RecordStorage<T>::type &&
           internal::DirectConstructorApplies(type, *direct_spec_);
  }

  template <class... Extra>
  Record(py::handle scope, const char* name, const char* doc = nullptr, const Extra&... extra)
      : cls_(scope, name, py::custom_type_setup(&SetupGc), extra...),
        spec_(std::make_shared<internal::RecordSpec>()),
        probe_(std::make_unique<T>()) {
    static_assert(std::is_default_constructible_v<T>, "a record struct must be default-constructible");
    spec_->name = name;
    spec_->value_offset = internal::RecordStorage<T>::offset;
    if (doc != nullptr) cls_.doc() = doc;
    internal::UseShortTypeName(cls_);
    internal::RecordStorage<T>::Install(cls_);
    auto spec = spec_;
    // A constructor as py::init makes one, placing the value inside the new object.
    cls_.def(
        "__init__",
        [spec](py::detail::value_and_holder& v_h, py::args args, py::kwargs kwargs) {
          // A frozen record already built keeps its value (RecordStorage::Dealloc left it in place).
          if (v_h.holder_constructed()) return;
          const internal::RecordSpec& s = *spec;
          std::vector<PyObject*> given = internal::MatchArguments(s, s.name, args, kwargs);
          T value;
          internal::FillRecord(s, &value, given);
          // Asked of the value itself: the instance's traverse sees nothing until pybind11 has
          // finished constructing it, after this returns. An instance of a Python subclass stays
          // tracked: its attribute dict or slots may hold anything, the record itself included.
          auto* self = reinterpret_cast<PyObject*>(v_h.inst);
          const bool untrack =
              s.untrack_atomic && Py_TYPE(self) == internal::RecordStorage<T>::type && !HoldsTracked(value);
          internal::RecordStorage<T>::Place(v_h, std::move(value));
          if (untrack || internal::RecordStorage<T>::HoldsNoObject(Py_TYPE(self))) {
            if (PyObject_GC_IsTracked(self)) PyObject_GC_UnTrack(self);
          } else if (!PyObject_GC_IsTracked(self)) {
            // A second __init__ of a record left out of the collector, now holding what it must see.
            PyObject_GC_Track(self);
          }
        },
        py::detail::is_new_style_constructor());
    spec_->copy_value = [](py::handle self) { return internal::RecordStorage<T>::New(T(py::cast<const T&>(self))); };
    if constexpr (requires(const T& t, visitproc v, void* a) { t.TraverseHidden(v, a); }) {
      internal::RecordStorage<T>::holds_objects = true;
      spec_->hidden_state = true;
    }
    if constexpr (requires(T& t) { t.LetGoOfLargeFields(); }) spec_->lets_go_in_steps = true;
    internal::InstallRecordMethods(cls_, spec_);
    direct_spec_ = spec_.get();
    internal::InstallDirectConstructor(cls_, *spec_, &Construct);
  }

  // A new instance as `cls()` makes it, for a field default of one record holding another. Where
  // nothing replaced the class's constructor, the class is frozen, every field has a default that is
  // the same at each making (as its signature shows it) and those defaults are all atomic values
  // (flags, numbers, texts), the instance is a copy of one value made the first time: what it holds
  // is what a call would make, equal and immutable. Otherwise `cls` is called.
  static py::object DefaultInstance(py::handle cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    const internal::RecordSpec* s = direct_spec_;
    if (s == nullptr || !s->frozen || type != internal::RecordStorage<T>::type ||
        !internal::DirectConstructorApplies(type, *s)) {
      return cls();
    }
    if (default_state_ == 0) MakeDefaultValue(*s);
    if (default_state_ != 1) return cls();
    // A copy holds the same objects as the value it copies: its mask is that value's.
    return internal::RecordStorage<T>::NewCopy(*default_value_, default_mask_);
  }

  Record& frozen() {
    spec_->frozen = true;
    spec_->lasting = -1;
    internal::RecordStorage<T>::frozen = true;
    internal::InstallFrozenHash(cls_, spec_);
    return *this;
  }

  Record& untracked_while_atomic() {
    spec_->untrack_atomic = true;
    spec_->lasting = -1;
    spec_->note_atomic = &NoteAtomic;
    internal::RecordStorage<T>::untrack_atomic = true;
    internal::RecordStorage<T>::atomic_fields = &AtomicFieldsAndTracked;
    return *this;
  }

  // Required field.
  template <class M>
  Record& field(const char* name, M T::*member, const char* doc = nullptr) {
    return Add(name, member, internal::DefaultFn(), doc);
  }

  // Field with a default: a value, kNewDict, kNewList, kNone, Same(value), Fresh(cls) or Factory(fn).
  template <class M, class D>
  Record& field(const char* name, M T::*member, D&& def, const char* doc = nullptr) {
    using DD = std::decay_t<D>;
    internal::DefaultFn apply;
    bool fresh = false;
    if constexpr (std::is_same_v<DD, NewDictT>) {
      apply = &internal::DefaultNewDict<M>;
      fresh = true;
    } else if constexpr (std::is_same_v<DD, NewListT>) {
      apply = &internal::DefaultNewList<M>;
      fresh = true;
    } else if constexpr (std::is_same_v<DD, NoneT>) {
      apply = &internal::DefaultNone<M>;
    } else if constexpr (IsUnshownFactory<DD>::value) {
      apply = internal::DefaultFactory<M>(def.make);
      return Add(name, member, std::move(apply), doc, /*show_default=*/false, /*fresh=*/true);
    } else if constexpr (IsSame<DD>::value) {
      apply = internal::DefaultFactory<M>(def.make);
    } else if constexpr (requires { std::declval<DD&>().make(); }) {
      apply = internal::DefaultFactory<M>(def.make);
      fresh = true;
    } else {
      apply = internal::DefaultValue<M>(M(std::forward<D>(def)));
    }
    return Add(name, member, std::move(apply), doc, /*show_default=*/true, fresh);
  }

  // The field added last holds a count, a size or a limit: an int (or an object with __index__), and
  // None as well with `none_ok`. A float, text or a bool is refused when the field is stored (made,
  // assigned, copied) with the record's own TypeError naming the field and the value,
  // "<Record>.<field> must be an int[ or None], not <type> (<repr>)". Every int is kept as given:
  // what a negative or a huge one means is its reader's.
  Record& count(bool none_ok = false) { return Number(internal::FieldNumber::kCount, none_ok); }

  // The field added last holds a real number (a time, a cost, a score, a rate, a weight): an int, a
  // float or an object with __float__, and None as well with `none_ok`. Text or a bool is refused
  // with the record's own TypeError as above, NaN with ValueError "<Record>.<field> must be a
  // number[ or None], not nan": it orders against nothing. Infinities and negative values are kept.
  Record& number(bool none_ok = false) { return Number(internal::FieldNumber::kReal, none_ok); }

  // The class, with __match_args__ and the constructor's signature brought up to date.
  py::class_<T>& cls() {
    Finish();
    return cls_;
  }
  operator py::class_<T>&() { return cls(); }

  // The fields' __match_args__ and constructor signature are written once, when the builder is done
  // (or its class is asked for), not at every field. Not while an exception unwinds the bind.
  ~Record() noexcept(false) {
    if (std::uncaught_exceptions() == 0) Finish();
  }
  Record(Record&&) = default;

 private:
  struct GcField {
    const internal::FieldOps* ops;
    std::size_t offset;
    bool plain;  // a Python object member (py::object, py::dict, ...), visited in place
  };
  static int VisitField(const GcField& f, char* base, visitproc visit, void* arg) {
    if (f.plain) {
      Py_VISIT(*reinterpret_cast<PyObject**>(base + f.offset));
      return 0;
    }
    return f.ops->visit(base + f.offset, visit, arg);
  }

  // The AtomicMask of `value` (RecordStorage::atomic_fields).
  static std::uint64_t AtomicFields(const T& value) {
    const std::vector<GcField>& fields = GcFields();
    const std::size_t masked = std::min(fields.size(), internal::kAtomicMaskBits);
    auto* base = reinterpret_cast<char*>(const_cast<T*>(&value));
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < masked; ++i) {
      const GcField& f = fields[i];
      bool atomic;
      if (f.plain) {
        PyObject* held = *reinterpret_cast<PyObject**>(base + f.offset);
        atomic = held != nullptr && !internal::MayBeTracked(held);
      } else {
        atomic = internal::HoldsOnlyAtomic(f.ops, base + f.offset);
      }
      mask |= static_cast<std::uint64_t>(atomic) << i;
    }
    return mask;
  }
  // AtomicFields and HoldsTracked of a new record in one visit of each field (RecordStorage::
  // atomic_fields): its mask, and in *tracked whether it refers to an object the collector may track.
  static std::uint64_t AtomicFieldsAndTracked(const T& value, bool* tracked) {
    const std::vector<GcField>& fields = GcFields();
    auto* base = reinterpret_cast<char*>(const_cast<T*>(&value));
    std::uint64_t mask = 0;
    bool any_tracked = false;
    for (std::size_t i = 0, n = fields.size(); i < n; ++i) {
      const GcField& f = fields[i];
      internal::FieldReferents seen;
      if (f.plain) {
        // Most values are texts, numbers and None (no collector type) or a caller's dict or list:
        // those are told here; anything else by MayBeTracked's full rule.
        PyObject* held = *reinterpret_cast<PyObject**>(base + f.offset);
        seen.any = held != nullptr;
        if (seen.any) {
          PyTypeObject* held_type = Py_TYPE(held);
          seen.tracked = held_type == &PyDict_Type || held_type == &PyList_Type ||
                         (PyType_IS_GC(held_type) && internal::MayBeTracked(held));
        }
      } else {
        seen = internal::ReferentsOf(f.ops, base + f.offset);
      }
      any_tracked = any_tracked || seen.tracked;
      if (i < internal::kAtomicMaskBits) mask |= static_cast<std::uint64_t>(seen.any && !seen.tracked) << i;
    }
    if constexpr (requires(const T& t, visitproc v, void* a) { t.TraverseHidden(v, a); }) {
      if (!any_tracked) const_cast<T&>(value).TraverseHidden(&internal::FlagTrackedReferent, &any_tracked);
    }
    *tracked = any_tracked;
    return mask;
  }
  // RecordSpec::note_atomic.
  static void NoteAtomic(PyObject* self) {
    T* value = ValueOrNull<T>(self);
    if (value != nullptr && value == internal::RecordStorage<T>::Inline(self)) {
      internal::SetAtomicMask(self, AtomicFields(*value));
    }
  }
  static std::vector<GcField>& GcFields() {
    static auto* fields = new std::vector<GcField>();
    return *fields;
  }

  // DefaultInstance's value: made once (1), or not to be made (2); 0 until first asked. Written with
  // the GIL held; a making that let other threads in may be done twice, the first one kept.
  static inline int default_state_ = 0;
  static inline const T* default_value_ = nullptr;  // lives with the class (the process)
  static inline std::uint64_t default_mask_ = 0;     // its AtomicMask (it refers to nothing tracked)
  static void MakeDefaultValue(const internal::RecordSpec& s) {
    for (const internal::RecordField& f : s.fields) {
      if (f.required || !f.shown_default) {
        default_state_ = 2;
        return;
      }
    }
    auto value = std::make_unique<T>();
    std::vector<PyObject*> given(s.fields.size(), nullptr);
    internal::FillRecord(s, value.get(), given);
    if (after_init_ != nullptr) (*after_init_)(*value);  // the checks a call would make, once
    bool tracked = true;
    const std::uint64_t mask = AtomicFieldsAndTracked(*value, &tracked);
    if (default_state_ != 0) return;
    if (tracked) {
      default_state_ = 2;
      return;
    }
    default_value_ = value.release();
    default_mask_ = mask;
    default_state_ = 1;
  }

  static inline internal::RecordSpec* direct_spec_ = nullptr;  // lives with the class (the process)
  static inline std::function<void(const T&)>* after_init_ = nullptr;  // CheckDirectConstructions

  // Calling the class: the constructor's matching, conversions, defaults and errors without
  // pybind11's dispatcher, its instance registry or the metaclass's generic call. Set in the class
  // after it is made, one instance of this function a record class: it marks the thread itself.
  static PyObject* Construct(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    StopAtInterpreterEnd();
    const internal::RecordSpec& s = *direct_spec_;
    auto* type = reinterpret_cast<PyTypeObject*>(callable);
    if (type != internal::RecordStorage<T>::type || !internal::DirectConstructorApplies(type, s)) {
      return internal::CallThroughMetaclass(callable, args, nargsf, kwnames);
    }
    try {
      constexpr std::size_t kInline = 32;
      PyObject* inline_given[kInline];
      std::vector<PyObject*> heap_given;
      PyObject** given = inline_given;
      if (s.fields.size() > kInline) {
        heap_given.resize(s.fields.size());
        given = heap_given.data();
      }
      internal::MatchVectorArguments(s, args, static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)), kwnames, given);
      T value;
      internal::FillRecord(s, &value, given);
      if (after_init_ != nullptr) (*after_init_)(value);
      return internal::RecordStorage<T>::New(std::move(value)).release().ptr();  // untracked as it allows
    } catch (...) {
      SetPythonError(::qo::py::CurrentError());
      return nullptr;
    }
  }

  // True when `value` refers to an object the collector may track. The visit stops at the first one.
  static bool HoldsTracked(T& value) {
    bool found = false;
    for (const GcField& f : GcFields()) {
      if (f.ops->visit(reinterpret_cast<char*>(&value) + f.offset, &internal::FlagTrackedReferent, &found) != 0) {
        return true;
      }
    }
    if constexpr (requires(const T& t, visitproc v, void* a) { t.TraverseHidden(v, a); }) {
      value.TraverseHidden(&internal::FlagTrackedReferent, &found);
    }
    return found;
  }

  // Records take part in garbage collection through their Python-object fields, so a cycle through
  // a record (a dict field holding the record itself, say) is collected.
  static void SetupGc(PyHeapTypeObject* heap_type) {
    PyTypeObject* type = &heap_type->ht_type;
    internal::RecordStorage<T>::Reserve(type);
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
      // The collector never visits an untracked object: a visit of one is a caller asking for its
      // referents (gc.get_referents), which may hand out what only this record could reach.
      if (!PyObject_GC_IsTracked(self)) internal::TrackBeforeTraverse(self, visit);
      Py_VISIT(Py_TYPE(self));
      T* value = ValueOrNull<T>(self);
      if (value == nullptr) return 0;
      char* base = reinterpret_cast<char*>(value);
      const std::vector<GcField>& fields = GcFields();
      // The fields known to hold atomic values are skipped without reading their objects (over a
      // million records, each such read is a wait on memory).
      const std::uint64_t atomic =
          value == internal::RecordStorage<T>::Inline(self) ? internal::AtomicMask(self) : std::uint64_t{0};
      const std::size_t masked = std::min(fields.size(), internal::kAtomicMaskBits);
      std::uint64_t todo = ((std::uint64_t{1} << masked) - 1) & ~atomic;
      for (; todo != 0; todo &= todo - 1) {
        if (int rc = VisitField(fields[static_cast<std::size_t>(std::countr_zero(todo))], base, visit, arg)) return rc;
      }
      for (std::size_t i = masked; i < fields.size(); ++i) {
        if (int rc = VisitField(fields[i], base, visit, arg)) return rc;
      }
      if constexpr (requires(const T& t, visitproc v, void* a) { t.TraverseHidden(v, a); }) {
        return value->TraverseHidden(visit, arg);
      }
      return 0;
    };
    type->tp_clear = [](PyObject* self) -> int {
      StopAtInterpreterEnd();  // what it drops may run a finaliser's Python code (entry_marks.hpp)
      T* value = ValueOrNull<T>(self);
      if (value == nullptr) return 0;
      if (value == internal::RecordStorage<T>::Inline(self)) internal::SetAtomicMask(self, 0);
      if constexpr (requires(T& t) { t.ClearHidden(); }) value->ClearHidden();
      for (const GcField& f : GcFields()) f.ops->clear(reinterpret_cast<char*>(value) + f.offset);
      return 0;
    };
    NoteMarkingEntry(type->tp_clear);
  }

  Record& Number(internal::FieldNumber kind, bool none_ok) {
    if (spec_->fields.empty()) throw std::logic_error("Record: a number reading needs a field before it");
    spec_->fields.back().number = kind;
    spec_->fields.back().number_none_ok = none_ok;
    return *this;
  }

  void Finish() {
    if (!fields_changed_ || !spec_) return;
    fields_changed_ = false;
    internal::UpdateMatchArgs(cls_, *spec_);
  }

  template <class M>
  Record& Add(const char* name, M T::*member, internal::DefaultFn apply_default, const char* doc,
              bool show_default = true, bool fresh = false) {
    internal::RecordField f;
    f.name = name;
    f.required = !apply_default;
    f.ops = &internal::FieldOpsOf<M>::kOps;
    f.offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe_.get()->*member)) -
                                        reinterpret_cast<const char*>(probe_.get()));
    f.self_ptr = &internal::SelfVoidPtr<T>;
    spec_->lasting = -1;
    f.apply_default = std::move(apply_default);
    f.fresh_default = fresh;
    internal::DeclareType<M>(f);
    if (f.ops->visit != nullptr) {
      if (GcFields().size() < internal::kAtomicMaskBits) f.atomic_bit = static_cast<int>(GcFields().size());
      GcFields().push_back({f.ops, f.offset, f.ops->peek == nullptr});
      internal::RecordStorage<T>::holds_objects = true;
    }
    if (!f.required && show_default) {
      // The default as the constructor's signature shows it (a fresh one is made per instance).
      try {
        // Applies the default to a record of its own and reads the field's value as Python sees it.
        auto make_shown = [&](T& probe) {
          f.apply_default(&(probe.*member));
          if constexpr (std::is_base_of_v<py::handle, M>) {
            return py::reinterpret_borrow<py::object>(probe.*member);
          } else {
            return py::object(py::cast(probe.*member));
          }
        };
        // The makings read the system clocks: under a test's manual clock, standing still, a default
        // read from the clock would pass for a constant and the wait below would never end.
        qo::telemetry::SystemClockScope system_clock;
        T probe;
        py::object shown = make_shown(probe);
        // Read after the first making, so that a making after the clock's next step reads a later time.
        const std::int64_t made_at = ClockTick();
        // A default made afresh shows its value only when every making gives the same one (an empty
        // list, a constant text); one that differs each time (a timestamp, a new id) shows as made
        // afresh, never as the value the class happened to make when it was bound.
        bool same_each_time = true;
        if (fresh) {
          AfterClockTick(made_at);
          T again;
          py::object second = make_shown(again);
          same_each_time = SameEachMaking(shown, second);
        }
        if (same_each_time) f.shown_default = std::move(shown);
      } catch (py::error_already_set&) {
        // shown by SignatureDefault without a value
      } catch (py::cast_error&) {
      }
    }
    spec_->fields.push_back(std::move(f));
    // Attribute access goes through a getset descriptor of its own (no pybind11 dispatcher): records
    // are read field by field on hot paths such as mapping a conversation to a wire format.
    internal::AddFieldDescriptor(cls_, spec_, spec_->fields.size() - 1, doc);
    fields_changed_ = true;
    return *this;
  }

  py::class_<T> cls_;
  std::shared_ptr<internal::RecordSpec> spec_;
  std::unique_ptr<T> probe_;  // where the fields' offsets are read
  bool fields_changed_ = false;  // __match_args__ and the signature lag the fields
};

// Tracks `self` (a record) again after C++ code stored an object the collector tracks in one of its
// members (or before it does); nothing when it is tracked already. See Record::untracked_while_atomic():
// from then on the record's traverse visits every field.
void TrackAgain(py::handle self);
// TrackAgain for a store into (or a Get that makes the container of) the one member `member` of the
// value of `self`: that field is visited from then on, the others as the kit noted them.
void TrackAgainAt(py::handle self, const void* member);
// Tracks `self` (a record) again, for the kit's deferred fields (record_fields.hpp): the caller has
// its mask seen to.
void TrackAfterRead(py::handle self);
// Tracks `self` (a record) again when it now refers to an object the collector may track; for C++
// code that replaced a member of a record no one else holds yet (a construction check normalising a
// field, a copy given one new value).
void TrackIfReferring(py::handle self);
// The attribute `name` of `obj` for code that only reads it then and there (a score, a test, a
// copy into something else), never keeping it: for an instance of a record class itself (not a
// Python subclass's) whose field `name` is a deferred one (record_fields.hpp), its value without
// making what the record would keep: a container not made yet reads as a new empty one and packed
// values as a new list, so the record stays as cheap as it was (out of the collector, say). Any
// other object, or attribute, is read as getattr reads it (a subclass's property, a stand-in, a
// patch of the class), AttributeError when it has none. A caller that keeps the value, or changes
// it, reads the attribute instead.
py::object PeekAttr(py::handle obj, PyObject* name);
py::object PeekAttr(py::handle obj, const char* name);  // REQUIRES: name is a literal
// The same, `fallback` where getattr(obj, name, fallback) gives it.
py::object PeekAttrOr(py::handle obj, PyObject* name, py::handle fallback);
py::object PeekAttrOr(py::handle obj, const char* name, py::handle fallback);  // REQUIRES: name is a literal

// Leaves `tuple` out of the collector when it is an exact tuple whose items are all atomic by the
// rule of Record::untracked_while_atomic (the collector's own rule, which also counts the records
// that can never refer to a tracked object), so that a record holding it stays out as well.
// Nothing for anything else. For tuples a store or decoder just built.
void UntrackAtomicTuple(py::handle tuple);

// Wraps the constructor of the class bound for T (a record class) so that `check(value)` runs on
// each newly built value and may refuse it by raising; the parameters, their defaults and their
// errors stay the constructor's. `name` names the wrapper in argument errors.
template <class T, class F>
void CheckAfterInit(py::class_<T>& cls, const char* name, F check) {
  py::object plain_init = cls.attr("__init__");
  // A signature set by SetRecordSignature is made on first use from a probe record built with
  // placeholder values, which the check would refuse: it builds its probe through the plain
  // constructor (and so stays unmade, with inspect unloaded, until it is asked for).
  internal::KeepPlainInitForSignature(cls, plain_init);
  py::cpp_function checked_init(
      [plain_init, check](py::object self, py::args args, py::kwargs kwargs) {
        py::list call;
        call.append(self);
        for (py::handle a : args) call.append(a);
        plain_init(*py::tuple(call), **kwargs);
        check(self.cast<const T&>());
        TrackIfReferring(self);  // the check may have put a new container in a field
      },
      py::name(name), py::is_method(cls));
  py::setattr(cls, "__init__", checked_init);
  // The class itself, called, still takes the direct constructor, which runs the check in place.
  Record<T>::CheckDirectConstructions(check, checked_init);
}

}  // namespace qo::py
