#include "bridge/record.hpp"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/convert.hpp"
#include "bridge/imports.hpp"
#include "bridge/record_copies.hpp"
#include "bridge/record_fields.hpp"
#include "bridge/record_methods.hpp"
#include "bridge/record_untrack.hpp"
#include "bridge/surface.hpp"

namespace qo::py::internal {
namespace {

std::string QuotedList(const std::vector<std::string>& names) {
  // Python's own form: 'a', 'a' and 'b', 'a', 'b', and 'c'.
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += "'" + names[i] + "'";
  }
  return out;
}

// quarlo._rebuild_record(cls, fields): cls(**fields). The one reconstructor of every record's pickle
// and deep copy, so that a copy is built through the constructor (its defaults, conversions and
// checks) and keyword-only fields, positional fields and frozen records all rebuild alike.
PyObject* RebuildRecord(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2 || !PyType_Check(args[0]) || !PyDict_Check(args[1])) {
    PyErr_SetString(PyExc_TypeError, "_rebuild_record(cls, fields) takes a class and a dict of its field values");
    return nullptr;
  }
  static PyObject* no_args = PyTuple_New(0);
  return PyObject_Call(args[0], no_args, args[1]);
}

PyMethodDef kRebuildRecord = {"_rebuild_record", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&RebuildRecord)),
                              METH_FASTCALL,
                              "_rebuild_record(cls, fields, /)\n--\n\nRebuilds a record as cls(**fields) (pickle's and "
                              "deepcopy's reconstructor)."};

bool IsAtomic(PyObject* v) {
  return v == Py_None || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyBool_Check(v) ||
         PyBytes_CheckExact(v);
}

py::object Stored(const RecordField& f, py::handle self);
void TrackBeforeSharing(PyObject* self);
void TrackAfterStore(PyObject* self, PyObject* value);

// The field values of `self` by name, as the constructor takes them.
py::dict FieldValues(const RecordSpec& spec, py::handle self) {
  py::dict fields;
  for (const auto& f : spec.fields) {
    py::object value = Stored(f, self);
    // Left to the field's default; a required field (which has none) gets the empty container.
    if (!value && !f.required) continue;
    if (!value) value = f.peek(self);
    if (PyDict_SetItemString(fields.ptr(), f.name.c_str(), value.ptr()) < 0) throw py::error_already_set();
  }
  TrackBeforeSharing(self.ptr());
  return fields;
}

// The attributes a Python subclass keeps in the instance dict; null when there are none.
}  // namespace

namespace {

// The index of the field that keyword `key` names; the field count when none does.
std::size_t FieldIndex(const RecordSpec& spec, PyObject* key) {
  const std::size_t n = spec.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (spec.fields[i].key.ptr() == key) return i;
  }
  Py_ssize_t size = 0;
  const char* k = PyUnicode_AsUTF8AndSize(key, &size);
  if (k == nullptr) throw py::error_already_set();
  // By length too: a keyword with a NUL in it names no field, whatever comes before the NUL.
  const std::string_view wanted(k, static_cast<std::size_t>(size));
  std::size_t i = 0;
  while (i < n && spec.fields[i].name != wanted) ++i;
  return i;
}

// Python's checks of a constructor call, in its order: surplus positionals, then each keyword
// (unknown, repeated), then missing arguments. `keyword(i, key, value)` hands out the i-th keyword,
// false past the last.
template <class Keywords>
void Match(const RecordSpec& spec, const std::string& qualname, PyObject* const* pos, std::size_t npos,
           Keywords keyword, PyObject** given) {
  const std::size_t n = spec.fields.size();
  // Named only when an error needs it: most calls match.
  auto who = [&qualname] { return qualname + ".__init__()"; };
  if (npos > n) {
    std::size_t required = 0;
    for (const auto& f : spec.fields) required += f.required ? 1 : 0;
    std::string takes = required == n ? std::to_string(n + 1)
                                      : "from " + std::to_string(required + 1) + " to " + std::to_string(n + 1);
    RaiseBuiltin(PyExc_TypeError, who() + " takes " + takes + " positional argument" + (n + 1 == 1 ? "" : "s") +
                                      " but " + std::to_string(npos + 1) + (npos + 1 == 1 ? " was" : " were") +
                                      " given");
  }
  for (std::size_t i = 0; i < npos; ++i) given[i] = pos[i];
  for (std::size_t i = npos; i < n; ++i) given[i] = nullptr;
  PyObject *key, *value;
  for (Py_ssize_t k = 0; keyword(k, &key, &value); ++k) {
    const std::size_t i = FieldIndex(spec, key);
    if (i == n) {
      RaiseBuiltin(PyExc_TypeError, who() + " got an unexpected keyword argument '" + PyUnicode_AsUTF8(key) + "'");
    }
    if (given[i] != nullptr) {
      RaiseBuiltin(PyExc_TypeError, who() + " got multiple values for argument '" + spec.fields[i].name + "'");
    }
    given[i] = value;
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < n; ++i) {
    if (given[i] == nullptr && spec.fields[i].required) missing.push_back(spec.fields[i].name);
  }
  if (!missing.empty()) {
    RaiseBuiltin(PyExc_TypeError, who() + " missing " + std::to_string(missing.size()) + " required positional argument" +
                                      (missing.size() == 1 ? "" : "s") + ": " + QuotedList(missing));
  }
}

}  // namespace

std::vector<PyObject*> MatchArguments(const RecordSpec& spec, const std::string& qualname, py::args args,
                                      py::kwargs kwargs) {
  std::vector<PyObject*> given(spec.fields.size(), nullptr);
  const std::size_t npos = static_cast<std::size_t>(PyTuple_GET_SIZE(args.ptr()));
  PyObject* dict = kwargs ? kwargs.ptr() : nullptr;
  Py_ssize_t at = 0;
  std::vector<PyObject*> pos(npos);
  for (std::size_t i = 0; i < npos; ++i) pos[i] = PyTuple_GET_ITEM(args.ptr(), i);
  auto keyword = [dict, &at](Py_ssize_t, PyObject** key, PyObject** value) {
    return dict != nullptr && PyDict_Next(dict, &at, key, value) != 0;
  };
  Match(spec, qualname, pos.data(), npos, keyword, given.data());  // a surplus raises before it is stored
  return given;
}

void MatchVectorArguments(const RecordSpec& spec, PyObject* const* args, std::size_t nargs, PyObject* kwnames,
                          PyObject** given) {
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  auto keyword = [args, nargs, kwnames, nkw](Py_ssize_t k, PyObject** key, PyObject** value) {
    if (k >= nkw) return false;
    *key = PyTuple_GET_ITEM(kwnames, k);
    *value = args[nargs + static_cast<std::size_t>(k)];
    return true;
  };
  Match(spec, spec.name, args, nargs, keyword, given);
}

void InstallDirectConstructor(py::handle cls, RecordSpec& spec, vectorcallfunc call) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  PyTypeObject* meta = Py_TYPE(type);
  // A call of a class reads its vectorcall where `type` keeps one, in the class object's own slot;
  // a metaclass that keeps it elsewhere keeps the ordinary call.
  if (meta->tp_vectorcall_offset != static_cast<Py_ssize_t>(offsetof(PyTypeObject, tp_vectorcall))) return;
  PyObject* init = PyDict_GetItemString(type->tp_dict, "__init__");
  if (init == nullptr) return;
  spec.init = py::reinterpret_borrow<py::object>(init);
  spec.tp_new = type->tp_new;
  type->tp_vectorcall = call;
  // Classes of the metaclass without a vectorcall of their own (null slot) keep its tp_call.
  meta->tp_flags |= Py_TPFLAGS_HAVE_VECTORCALL;
}

bool DirectConstructorApplies(PyTypeObject* type, const RecordSpec& spec) {
  static PyObject* init_name = PyUnicode_InternFromString("__init__");
  if (type->tp_new != spec.tp_new || !spec.init) return false;
  return PyDict_GetItemWithError(type->tp_dict, init_name) == spec.init.ptr();
}

PyObject* CallThroughMetaclass(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  py::object tuple = py::reinterpret_steal<py::object>(PyTuple_New(nargs));
  if (!tuple) return nullptr;
  for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(tuple.ptr(), i, Py_NewRef(args[i]));
  py::object kwargs;
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nkw > 0) {
    kwargs = py::reinterpret_steal<py::object>(PyDict_New());
    if (!kwargs) return nullptr;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
      if (PyDict_SetItem(kwargs.ptr(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) return nullptr;
    }
  }
  if (Py_EnterRecursiveCall(" while calling a Python object")) return nullptr;
  PyObject* result = Py_TYPE(callable)->tp_call(callable, tuple.ptr(), kwargs.ptr());
  Py_LeaveRecursiveCall();
  return result;
}

namespace {

// Every bound record class, by its type object: what MayBeTracked asks of an untracked instance.
std::unordered_map<PyTypeObject*, const RecordSpec*>& RecordClasses() {
  static auto* classes = new std::unordered_map<PyTypeObject*, const RecordSpec*>();
  return *classes;
}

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
  bool holds_none = true, plain = true;
  for (const RecordField& f : spec->fields) {
    holds_none = holds_none && f.ops->visit == nullptr;
    plain = plain && f.ops->peek == nullptr;
  }
  return holds_none || (spec->frozen && spec->untrack_atomic && plain);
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

// True when `self`, an instance of a class of `spec`, holds its initialised value inside the object,
// where its mask of atomic fields applies.
bool ValueInside(const RecordSpec& spec, PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  return inst->simple_layout && inst->simple_holder_constructed &&
         inst->simple_value_holder[0] == reinterpret_cast<char*>(self) + spec.value_offset;
}

}  // namespace

// An exact tuple the collector has untracked (the empty tuple; any other once a pass found it holds
// only atomic values) stays so for good: its items cannot change, so nothing can close a cycle
// through it. The collector's own rule for the containers that refer to such a tuple, and the same
// for a record that stays untracked for good. What it says of an object never changes.
bool MayBeTracked(PyObject* obj) {
  if (!PyObject_IS_GC(obj)) return false;
  if (PyTuple_CheckExact(obj)) return PyObject_GC_IsTracked(obj) != 0;
  if (!PyObject_GC_IsTracked(obj) && IsLastingRecord(obj)) return false;
  return !IsPermanent(obj);
}

bool HoldsOnlyAtomic(const FieldOps* ops, void* field) {
  if (ops->visit == nullptr) return false;
  if (ops->peek == nullptr) {  // a Python object member
    PyObject* held = *static_cast<PyObject**>(field);
    return held != nullptr && !MayBeTracked(held);
  }
  struct Seen {
    bool any = false;
    bool tracked = false;
  } seen;
  ops->visit(
      field,
      [](PyObject* referent, void* arg) -> int {
        auto* s = static_cast<Seen*>(arg);
        s->any = true;
        s->tracked = s->tracked || MayBeTracked(referent);
        return 0;
      },
      &seen);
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

}  // namespace

void TrackBeforeTraverse(PyObject* self, visitproc visit) {
  if (visit == &FlagTracked || Py_REFCNT(self) <= 0) return;
  TrackBeforeSharing(self);
}

py::object RecordField::get(py::handle self) const {
  void* base = self_ptr(self.ptr());
  if (base == nullptr) throw py::error_already_set();
  py::object value = ops->get(static_cast<char*>(base) + offset, self);
  // A deferred field's read may have made its container: visited from now on.
  if (ops->peek != nullptr && PyObject_IS_GC(value.ptr())) ForgetAtomic(*this, self.ptr());
  return value;
}

void RecordField::set(py::handle self, py::handle value, const std::string& record) const {
  void* base = self_ptr(self.ptr());
  if (base == nullptr) throw py::error_already_set();
  ForgetAtomic(*this, self.ptr());  // visited while the store runs (a conversion may run Python code, and fail)
  ops->assign(static_cast<char*>(base) + offset, value, record, name);
  if (const RecordSpec* spec = RecordSpecOf(self.ptr())) NoteStored(*spec, *this, self.ptr(), base);
  TrackAfterStore(self.ptr(), value.ptr());
}

namespace {

// The field's value without keeping what a read would make; null for a container not made yet
// (LazyDict), which its default makes again when a copy is constructed.
py::object Stored(const RecordField& f, py::handle self) {
  if (f.ops->peek == nullptr) return f.get(self);
  void* base = f.self_ptr(self.ptr());
  if (base == nullptr) throw py::error_already_set();
  return f.ops->peek(static_cast<char*>(base) + f.offset);
}

}  // namespace

py::object RecordField::peek(py::handle self) const {
  py::object value = Stored(*this, self);
  if (value) return value;
  // A container not made yet reads as the empty one it will be.
  if (shown_default && PyList_CheckExact(shown_default.ptr())) return py::list();
  return py::dict();
}

int FlagTrackedReferent(PyObject* referent, void* found) {
  if (!MayBeTracked(referent)) return 0;
  *static_cast<bool*>(found) = true;
  return 1;  // ends the visit: one is enough
}

void FillRecord(const RecordSpec& spec, void* base, PyObject* const* given) {
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const RecordField& f = spec.fields[i];
    void* field = static_cast<char*>(base) + f.offset;
    if (given[i] == nullptr) {
      if (f.apply_default) f.apply_default(field);
    } else {
      f.ops->assign(field, given[i], spec.name, f.name);
    }
  }
}

void AddFieldDescriptor(py::handle cls, std::shared_ptr<RecordSpec> spec, std::size_t index, const char* doc) {
  RecordField& field = spec->fields[index];
  field.key = py::reinterpret_steal<py::object>(PyUnicode_InternFromString(field.name.c_str()));
  if (!field.key) throw py::error_already_set();
  auto* access = new FieldAccess{spec, index, field.name};  // lives with the class
  access->exact = reinterpret_cast<PyTypeObject*>(cls.ptr());
  access->offset = field.offset;
  access->ops = field.ops;
  access->plain = field.ops->visit != nullptr && field.ops->peek == nullptr;
  auto* def = new PyGetSetDef{access->name.c_str(), &FieldAccess::Get, &FieldAccess::Set,
                              doc != nullptr ? (new std::string(doc))->c_str() : nullptr, access};
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  if (field.name.rfind("__", 0) == 0 || type->tp_dict == nullptr) {
    AddGetSet(cls, def);
    return;
  }
  // A field is stored straight into the class's dict, keyed by its interned name: a plain name
  // touches no slot, so setattr's look-ups of the metaclass and the name's interning (a cost per
  // field of every record class at import) would change nothing.
  py::object descr = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, def));
  if (!descr || PyDict_SetItem(type->tp_dict, field.key.ptr(), descr.ptr()) < 0) throw py::error_already_set();
  PyType_Modified(type);
}

namespace {

// The member of `access`'s field inside `self` when self is an initialised instance of the bound
// class itself (its value in the simple layout), else null.
void* ExactMember(PyObject* self, const FieldAccess* access) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (Py_TYPE(self) != access->exact || !inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
  return static_cast<char*>(inst->simple_value_holder[0]) + access->offset;
}

// An untracked record that now refers to a tracked object could close a cycle. (A field may keep
// the value in another form, a vector its numbers, so what the record holds is asked, not `value`.)
void TrackAfterStore(PyObject* self, PyObject* value) {
  if (PyObject_IS_GC(value) && !PyObject_GC_IsTracked(self) && RefersToTracked(self)) PyObject_GC_Track(self);
}

}  // namespace

PyObject* FieldAccess::Get(PyObject* self, void* closure) {
  auto* access = static_cast<FieldAccess*>(closure);
  // Attribute reads are the hottest use of a record: the bound class's own instances skip the
  // accessor chain (its instance check and value look-up) and read the member where it is.
  if (void* member = ExactMember(self, access)) {
    if (access->plain) {
      PyObject* held = *static_cast<PyObject**>(member);
      if (held == nullptr) return Py_NewRef(Py_None);
      // An untracked record may hold a record only it refers to (UntrackIfOwnedAtomic): handed out,
      // that record may come to refer back to this one.
      if (!PyObject_GC_IsTracked(self) && MayBeTracked(held)) PyObject_GC_Track(self);
      return Py_NewRef(held);
    }
    try {
      py::object value = access->ops->get(member, self);
      // A deferred field's read may have made its container: visited from now on.
      if (PyObject_IS_GC(value.ptr())) ForgetAtomic(access->spec->fields[access->index], self);
      return value.release().ptr();
    } catch (...) {
      SetPythonError(std::current_exception());
      return nullptr;
    }
  }
  try {
    return access->spec->fields[access->index].get(self).release().ptr();
  } catch (...) {
    SetPythonError(std::current_exception());
    return nullptr;
  }
}

int FieldAccess::Set(PyObject* self, PyObject* value, void* closure) {
  auto* access = static_cast<FieldAccess*>(closure);
  if (value == nullptr) {
    PyErr_Format(PyExc_AttributeError, "cannot delete field '%s'", access->name.c_str());
    return -1;
  }
  try {
    if (access->spec->frozen) RaiseFrozen(access->name);
    if (void* member = ExactMember(self, access)) {
      const RecordSpec& spec = *access->spec;
      const RecordField& field = spec.fields[access->index];
      // The field is visited while the store runs (a conversion may run Python code, and fail).
      ForgetAtomic(field, self);
      access->ops->assign(member, value, spec.name, access->name);
      NoteStored(spec, field, self, static_cast<char*>(member) - access->offset);
      TrackAfterStore(self, value);
      return 0;
    }
    access->spec->fields[access->index].set(self, value, access->spec->name);
    return 0;
  } catch (...) {
    SetPythonError(std::current_exception());
    return -1;
  }
}

void RaiseFieldType(const std::string& record, const std::string& field, const char* expected, py::handle value) {
  std::string want = expected;
  // pybind11 descriptors use "%" for a bound class; name the Python type instead.
  if (want.find('%') != std::string::npos) want = "a value of the declared type";
  // An int the field's C++ integer cannot hold is the right type out of range ("must be int, not
  // int" would say nothing).
  if (want == "int" && PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
    // A long one is told by its size: its digits may be past what repr() writes.
    const long long bits = PyLong_AsLongLong(Steal(PyObject_CallMethod(value.ptr(), "bit_length", nullptr)).ptr());
    std::string shown = bits <= 256 ? Repr(value) : "an int of " + std::to_string(bits) + " bits";
    RaiseBuiltin(PyExc_OverflowError, record + "." + field + " is out of range for its int: " + shown);
  }
  RaiseBuiltin(PyExc_TypeError, record + "." + field + " must be " + want + ", not " +
                                    std::string(Py_TYPE(value.ptr())->tp_name));
}

void RaiseFrozen(const std::string& field) {
  static py::handle frozen_error = ImportAttr("dataclasses", "FrozenInstanceError");
  Raise(frozen_error, "cannot assign to field '" + field + "'");
}

void UseShortTypeName(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  std::string name = py::cast<std::string>(cls.attr("__name__"));
  type->tp_name = (new std::string(name))->c_str();  // lives as long as the class (the process)
}

void UpdateMatchArgs(py::handle cls, const RecordSpec& spec) {
  py::tuple names(spec.fields.size());
  for (std::size_t i = 0; i < spec.fields.size(); ++i) names[i] = py::str(spec.fields[i].name);
  py::setattr(cls, "__match_args__", names);
  SetConstructorSignature(cls, spec);
}

void SetConstructorSignature(py::handle cls, const RecordSpec& spec) {
  // The constructor's parameters as a text signature in tp_doc, which inspect.signature reads for
  // a class whose __init__ is a builtin: each default as itself, a fresh one as `<factory>`.
  std::string params;
  bool seen_default = false;
  for (const RecordField& f : spec.fields) {
    if (!f.required) {
      seen_default = true;
    } else if (seen_default) {
      return;  // not expressible as a Python parameter list
    }
    if (!params.empty()) params += ", ";
    params += f.name + (f.required ? "" : "=" + SignatureDefault(f.shown_default, f.fresh_default));
  }
  PyObject* init = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "__init__");
  if (init != nullptr) SetTextSignature(init, params.empty() ? "self" : "self, " + params);
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  std::string doc = spec.name + "(" + params + ")\n--\n\n";
  const char* old = type->tp_doc;
  if (old != nullptr) {
    const char* body = std::strstr(old, ")\n--\n\n");
    doc += body != nullptr ? body + 6 : old;
  }
  char* fresh = static_cast<char*>(PyObject_Malloc(doc.size() + 1));
  if (fresh == nullptr) throw std::bad_alloc();
  std::memcpy(fresh, doc.c_str(), doc.size() + 1);
  type->tp_doc = fresh;
  if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) PyObject_Free(const_cast<char*>(old));
}

namespace {

// The record methods every bound record class has (__repr__, __eq__, __copy__, __reduce__,
// __deepcopy__, __field_types__) are builtins made straight from one method table shared by all
// classes, with the class's state in their `self` capsule (one per class, shared by its methods).
// The package binds some four hundred record classes: a pybind11 function each (its record, its
// signature text, its overload chain) would be most of their import cost. They look and fail as
// the surface gives pybind11's functions: a text signature, and Python's own argument errors.
constexpr const char* kRecordMethodsCapsule = "quarlo.record_methods";

struct RecordClassMethods {
  std::shared_ptr<RecordSpec> spec;
  PyTypeObject* bound;
  // "Qualname." of the class in argument errors, once the module finished the class's surface.
  std::string prefix;
};

RecordClassMethods* RecordMethodsOf(PyObject* capsule) {
  return static_cast<RecordClassMethods*>(PyCapsule_GetPointer(capsule, kRecordMethodsCapsule));
}

// Python's checks of a call of a method whose parameters `names` are all positional-only, in
// CPython's order and texts (as the surface's argument check gives them). False with TypeError set.
bool CheckRecordMethodCall(const RecordClassMethods& m, const char* name, std::initializer_list<const char*> names,
                           Py_ssize_t nargs, PyObject* kwnames) {
  if (nargs == static_cast<Py_ssize_t>(names.size()) && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0)) {
    return true;
  }
  return CheckPositionalOnlyCall(m.prefix + name, names, nargs, kwnames);
}

// Runs `body` (returning a py::object) as a method's result, with C++ exceptions made Python errors
// as pybind11's dispatcher makes them.
template <class F>
PyObject* RunRecordMethod(F&& body) {
  try {
    return body().release().ptr();
  } catch (...) {
    SetPythonError(std::current_exception());
    return nullptr;
  }
}

PyObject* RecordReprMethod(PyObject* capsule, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const RecordClassMethods& m = *RecordMethodsOf(capsule);
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!CheckRecordMethodCall(m, "__repr__", {"self"}, nargs, kwnames)) return nullptr;
  py::handle self = args[0];
  return RunRecordMethod([&]() -> py::object {
    const RecordSpec& spec = *m.spec;
    std::string qualname = py::cast<std::string>(py::type::handle_of(self).attr("__qualname__"));
    int rc = Py_ReprEnter(self.ptr());
    if (rc != 0) {
      if (rc > 0) return py::str("...");
      throw py::error_already_set();
    }
    std::string out = qualname + "(";
    try {
      for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        if (i > 0) out += ", ";
        out += spec.fields[i].name + "=" + py::cast<std::string>(py::repr(spec.fields[i].peek(self)));
      }
    } catch (...) {
      Py_ReprLeave(self.ptr());
      throw;
    }
    Py_ReprLeave(self.ptr());
    out += ")";
    return py::str(out);
  });
}

PyObject* RecordEqMethod(PyObject* capsule, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const RecordClassMethods& m = *RecordMethodsOf(capsule);
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!CheckRecordMethodCall(m, "__eq__", {"self", "arg0"}, nargs, kwnames)) return nullptr;
  py::handle self = args[0], other = args[1];
  return RunRecordMethod([&]() -> py::object {
    if (Py_TYPE(self.ptr()) != Py_TYPE(other.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    for (const auto& f : m.spec->fields) {
      py::object a = f.peek(self);
      py::object b = f.peek(other);
      if (a.ptr() == b.ptr()) continue;
      // Values of two types may compare through the other's method, which gets this value: a
      // container or record only an untracked record holds leaves it then.
      if (Py_TYPE(a.ptr()) != Py_TYPE(b.ptr())) {
        TrackBeforeSharing(self.ptr());
        TrackBeforeSharing(other.ptr());
      }
      int eq = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
      if (eq < 0) throw py::error_already_set();
      if (eq == 0) return py::bool_(false);
    }
    return py::bool_(true);
  });
}

// copy.copy: the C++ copy of the value for the class itself; a Python subclass is rebuilt as its
// own class, sharing the field values and its attributes.
PyObject* RecordCopyMethod(PyObject* capsule, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const RecordClassMethods& m = *RecordMethodsOf(capsule);
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!CheckRecordMethodCall(m, "__copy__", {"self"}, nargs, kwnames)) return nullptr;
  py::handle self = args[0];
  return RunRecordMethod([&]() -> py::object {
    if (!RecordRebuilder()) return m.spec->copy_value(self);  // bound outside the package: copy.copy only
    if (Py_TYPE(self.ptr()) == m.bound) {
      TrackBeforeSharing(self.ptr());
      return m.spec->copy_value(self);
    }
    return RebuildAsOwnClass(self, FieldValues(*m.spec, self), SubclassAttributes(self, m.bound));
  });
}

// pickle: the class and its field values; a Python subclass's own attributes ride along as state.
PyObject* RecordReduceMethod(PyObject* capsule, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const RecordClassMethods& m = *RecordMethodsOf(capsule);
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!CheckRecordMethodCall(m, "__reduce__", {"self"}, nargs, kwnames)) return nullptr;
  py::handle self = args[0];
  return RunRecordMethod([&]() -> py::object {
    py::tuple call_args = py::make_tuple(py::type::handle_of(self), FieldValues(*m.spec, self));
    py::object extra = SubclassAttributes(self, m.bound);
    if (extra) return py::make_tuple(RecordRebuilder(), call_args, extra);
    return py::make_tuple(RecordRebuilder(), call_args);
  });
}

// The copy enters the memo before its fields are copied, so a record reached again through its
// own fields (metadata holding the record, say) is the copy, not an endless descent.
PyObject* RecordDeepcopyMethod(PyObject* capsule, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const RecordClassMethods& m = *RecordMethodsOf(capsule);
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  if (!CheckRecordMethodCall(m, "__deepcopy__", {"self", "arg0"}, nargs, kwnames)) return nullptr;
  py::handle self = args[0], memo = args[1];
  return RunRecordMethod([&]() -> py::object {
    static py::handle deepcopy = ImportAttr("copy", "deepcopy");
    const RecordSpec& spec = *m.spec;
    py::object copy =
        py::reinterpret_borrow<py::object>(RecordRebuilder())(py::type::handle_of(self), FieldValues(spec, self));
    if (PyDict_Check(memo.ptr())) {
      py::object key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(self.ptr()));  // id(self)
      if (!key || PyDict_SetItem(memo.ptr(), key.ptr(), copy.ptr()) < 0) throw py::error_already_set();
    }
    for (const auto& f : spec.fields) {
      py::object value = Stored(f, copy);
      if (!value || IsAtomic(value.ptr())) continue;
      py::object deep = deepcopy(value, memo);
      if (deep.ptr() != value.ptr()) f.set(copy, deep, spec.name);
    }
    if (py::object extra = SubclassAttributes(self, m.bound)) {
      copy.attr("__dict__").attr("update")(deepcopy(extra, memo));
    }
    return copy;
  });
}

// Read when asked, not at bind time: a field's record class may live in a module imported later.
PyObject* RecordFieldTypesMethod(PyObject* capsule, PyObject* const* /*args*/, Py_ssize_t nargsf, PyObject* kwnames) {
  const RecordClassMethods& m = *RecordMethodsOf(capsule);
  if (!CheckRecordMethodCall(m, "__field_types__", {}, PyVectorcall_NARGS(nargsf), kwnames)) return nullptr;
  return RunRecordMethod([&]() -> py::object {
    py::dict out;
    for (const auto& f : m.spec->fields) {
      // "object" and "Enum" name no particular type.
      if (f.declared_type.empty() || f.declared_type == "object" || f.declared_type == "Enum") continue;
      std::string text;
      std::size_t next = 0;
      bool known = true;
      for (char c : f.declared_type) {
        if (c != '%') {
          text.push_back(c);
          continue;
        }
        const py::detail::type_info* bound =
            next < f.declared_classes.size() ? py::detail::get_type_info(*f.declared_classes[next]) : nullptr;
        ++next;
        if (bound == nullptr) {
          known = false;
          break;
        }
        py::handle type(reinterpret_cast<PyObject*>(bound->type));
        text += py::cast<std::string>(type.attr("__module__")) + "." + py::cast<std::string>(type.attr("__qualname__"));
      }
      if (known) out[py::str(f.name)] = py::str(text);
    }
    return out;
  });
}

template <PyObject* (*F)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
constexpr PyCFunction RecordMethodFunction() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

constexpr int kRecordMethodFlags = METH_FASTCALL | METH_KEYWORDS;
PyMethodDef kRecordRepr = {"__repr__", RecordMethodFunction<&RecordReprMethod>(), kRecordMethodFlags, "__repr__(self, /)\n--\n\n"};
PyMethodDef kRecordEq = {"__eq__", RecordMethodFunction<&RecordEqMethod>(), kRecordMethodFlags, "__eq__(self, arg0, /)\n--\n\n"};
PyMethodDef kRecordCopy = {"__copy__", RecordMethodFunction<&RecordCopyMethod>(), kRecordMethodFlags, "__copy__(self, /)\n--\n\n"};
PyMethodDef kRecordReduce = {"__reduce__", RecordMethodFunction<&RecordReduceMethod>(), kRecordMethodFlags, "__reduce__(self, /)\n--\n\n"};
PyMethodDef kRecordDeepcopy = {"__deepcopy__", RecordMethodFunction<&RecordDeepcopyMethod>(), kRecordMethodFlags, "__deepcopy__(self, arg0, /)\n--\n\n"};
PyMethodDef kRecordFieldTypes = {
    "__field_types__", RecordMethodFunction<&RecordFieldTypesMethod>(), kRecordMethodFlags,
    "__field_types__()\n--\n\nThe declared type of each field whose type the constructor enforces, as text."};

// Stores the builtin of `def` for the class, bound to `capsule`: wrapped as a method, or (`module`
// null) as a static method. A name with a slot (__repr__, __eq__) goes through setattr, which fills
// the slot; the others go straight into the class's dict (the caller marks the class modified).
void StoreRecordMethod(py::handle cls, PyMethodDef* def, py::handle capsule, py::handle module, bool is_static,
                       bool has_slot) {
  py::object fn = py::reinterpret_steal<py::object>(PyCFunction_NewEx(def, capsule.ptr(), module.ptr()));
  if (!fn) throw py::error_already_set();
  py::object wrapped = py::reinterpret_steal<py::object>(is_static ? PyStaticMethod_New(fn.ptr())
                                                                   : PyInstanceMethod_New(fn.ptr()));
  if (!wrapped) throw py::error_already_set();
  if (has_slot) {
    py::setattr(cls, def->ml_name, wrapped);
    return;
  }
  py::object key = py::reinterpret_steal<py::object>(PyUnicode_InternFromString(def->ml_name));
  if (!key || PyDict_SetItem(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, key.ptr(), wrapped.ptr()) < 0) {
    throw py::error_already_set();
  }
}

}  // namespace

bool IsRecordMethod(PyObject* fn) {
  if (fn == nullptr || !PyCFunction_Check(fn)) return false;
  const PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(fn)->m_ml;
  return def == &kRecordRepr || def == &kRecordEq || def == &kRecordCopy || def == &kRecordReduce ||
         def == &kRecordDeepcopy || def == &kRecordFieldTypes;
}

void NameRecordMethods(PyObject* fn, const std::string& prefix) {
  if (!IsRecordMethod(fn)) return;
  if (RecordClassMethods* m = RecordMethodsOf(PyCFunction_GET_SELF(fn))) {
    m->prefix = prefix;
  } else {
    PyErr_Clear();
  }
}

void InstallRecordMethods(py::handle cls, std::shared_ptr<RecordSpec> spec) {
  auto* bound = reinterpret_cast<PyTypeObject*>(cls.ptr());
  RecordClasses()[bound] = spec.get();  // the spec lives with the class
  auto* state = new RecordClassMethods{spec, bound, std::string()};
  py::object capsule = py::reinterpret_steal<py::object>(PyCapsule_New(state, kRecordMethodsCapsule, [](PyObject* c) {
    delete static_cast<RecordClassMethods*>(PyCapsule_GetPointer(c, kRecordMethodsCapsule));
  }));
  if (!capsule) {
    delete state;
    throw py::error_already_set();
  }
  py::object module = cls.attr("__module__");
  StoreRecordMethod(cls, &kRecordRepr, capsule, module, false, true);
  StoreRecordMethod(cls, &kRecordEq, capsule, module, false, true);
  py::setattr(cls, "__hash__", py::none());
  StoreRecordMethod(cls, &kRecordCopy, capsule, module, false, false);
  if (RecordRebuilder()) {  // bound outside the package (no top module): copy.copy only
    StoreRecordMethod(cls, &kRecordReduce, capsule, module, false, false);
    StoreRecordMethod(cls, &kRecordDeepcopy, capsule, module, false, false);
  }
  StoreRecordMethod(cls, &kRecordFieldTypes, capsule, py::handle(), true, false);
  PyType_Modified(bound);
}

void InstallFrozenHash(py::handle cls, std::shared_ptr<RecordSpec> spec) {
  DefMethod(cls, "__hash__", [spec](py::handle self) -> py::object {
    py::tuple values(spec->fields.size());
    for (std::size_t i = 0; i < spec->fields.size(); ++i) values[i] = spec->fields[i].peek(self);
    return py::int_(py::hash(values));
  });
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

py::object SubclassAttributes(py::handle self, PyTypeObject* bound) {
  if (Py_TYPE(self.ptr()) == bound) return py::object();
  py::object d = py::getattr(self, "__dict__", py::none());
  if (!PyDict_Check(d.ptr()) || PyDict_GET_SIZE(d.ptr()) == 0) return py::object();
  return d;
}

py::object RebuildAsOwnClass(py::handle self, py::dict fields, py::handle attributes) {
  static PyObject* no_args = PyTuple_New(0);
  py::object copy = py::reinterpret_steal<py::object>(
      PyObject_Call(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())), no_args, fields.ptr()));
  if (!copy) throw py::error_already_set();
  if (attributes && PyDict_Check(attributes.ptr()) && PyDict_GET_SIZE(attributes.ptr()) > 0) {
    copy.attr("__dict__").attr("update")(attributes);
  }
  return copy;
}

// Every record class is bound while `quarlo` is imported, after the package is in sys.modules, so
// the first bind stores the reconstructor there.
py::handle RecordRebuilder() {
  static PyObject* fn = nullptr;
  if (fn != nullptr) return fn;
  PyObject* top = PyDict_GetItemString(PySys_GetObject("modules"), "quarlo");
  if (top == nullptr || !PyModule_Check(top)) return nullptr;
  py::str module_name("quarlo");
  fn = PyCFunction_NewEx(&internal::kRebuildRecord, top, module_name.ptr());
  if (fn == nullptr || PyModule_AddObjectRef(top, internal::kRebuildRecord.ml_name, fn) < 0) {
    throw py::error_already_set();
  }
  return fn;
}

}  // namespace qo::py
