// The record kit's construction and fields: matching a call's arguments against the fields (Python's
// own TypeError texts), the direct constructor below pybind11's dispatcher, the fields' getset
// descriptors and their conversion errors, and the constructor's signature and __match_args__. The
// record methods (repr, equality, hash, copies, pickling) are in record_methods.cpp, what the
// collector is told of records in record_untrack.cpp (record.hpp says what each part is for).
#include "bridge/record.hpp"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/convert.hpp"
#include "bridge/entry_marks.hpp"
#include "bridge/gil.hpp"
#include "bridge/imports.hpp"
#include "bridge/record_parts.hpp"
#include "bridge/signatures.hpp"
#include "bridge/sliced_drop.hpp"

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

void TrackAfterStore(PyObject* self, PyObject* value);

// Refuses what a field declared a count or a real number (RecordField::number) does not take, as
// ReadCount and ReadTime read those kinds, naming the field. The values every call gives (an exact
// int, an ordinary float, None where taken) pass without a name being made.
void ReadNumber(const RecordField& f, PyObject* value, const std::string& record) {
  if (value == Py_None && f.number_none_ok) return;
  if (f.number == FieldNumber::kCount) {
    if (PyLong_CheckExact(value)) return;
    const std::string what = record + "." + f.name;
    (void)ReadCount(value, what.c_str(), LLONG_MIN, f.number_none_ok);
  } else {
    if (PyLong_CheckExact(value) || (PyFloat_CheckExact(value) && !std::isnan(PyFloat_AS_DOUBLE(value)))) return;
    const std::string what = record + "." + f.name;
    (void)ReadTime(value, what.c_str(), TimeReading{.none_ok = f.number_none_ok, .negative_ok = true});
  }
}

// Stores `value` in field `f` through `ops` (the field's operations), a bool refused for a number
// field and a number field's kind read first.
void Assign(const RecordField& f, const FieldOps* ops, void* field, PyObject* value, const std::string& record,
            const std::string& name) {
  if (f.number != FieldNumber::kAny) {
    ReadNumber(f, value, record);
  } else if (PyBool_Check(value) && ops->refuses_bool_as != nullptr) {
    RaiseFieldType(record, name, ops->refuses_bool_as, value);
  }
  ops->assign(field, value, record, name);
}

// The value a store into `member` (a field of `spec` with operations `ops`) is about to replace,
// kept so that it is let go once the store is done: by DropInStepsIfLarge, as the dealloc lets go of
// the fields LetGoOfLargeFields names, for a record that names such fields; null otherwise (the
// store drops it, as it drops any replaced value).
py::object Replaced(const RecordSpec& spec, const FieldOps* ops, void* member) {
  if (!spec.lets_go_in_steps) return py::object();
  if (ops != &FieldOpsOf<py::object>::kOps && ops != &FieldOpsOf<py::dict>::kOps && ops != &FieldOpsOf<py::list>::kOps) {
    return py::object();
  }
  return py::reinterpret_borrow<py::object>(*static_cast<PyObject**>(member));
}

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
  NoteMarkingEntry(call);  // it marks the thread itself (the class is made and marked already)
  type->tp_vectorcall = call;
  // Classes of the metaclass without a vectorcall of their own (null slot) keep its tp_call.
  meta->tp_flags |= Py_TPFLAGS_HAVE_VECTORCALL;
}

bool DirectConstructorApplies(PyTypeObject* type, const RecordSpec& spec) {
  static PyObject* init_name = Name("__init__");
  if (type->tp_new != spec.tp_new || !spec.init) return false;
  // Through the interpreter's cache of type look-ups (kept by the class's version, which a change of
  // its attributes renews): the class's own __init__, found first, with no dict look-up at each call.
  return _PyType_Lookup(type, init_name) == spec.init.ptr();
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
  const RecordSpec* spec = RecordSpecOf(self.ptr());
  py::object replaced = spec != nullptr ? Replaced(*spec, ops, static_cast<char*>(base) + offset) : py::object();
  Assign(*this, ops, static_cast<char*>(base) + offset, value.ptr(), record, name);
  if (spec != nullptr) NoteStored(*spec, *this, self.ptr(), base);
  TrackAfterStore(self.ptr(), value.ptr());
  DropInStepsIfLarge(replaced);
}

// The field's value without keeping what a read would make; null for a container not made yet
// (LazyDict), which its default makes again when a copy is constructed.
py::object Stored(const RecordField& f, py::handle self) {
  if (f.ops->peek == nullptr || f.ops->peek_keeps) return f.get(self);
  void* base = f.self_ptr(self.ptr());
  if (base == nullptr) throw py::error_already_set();
  return f.ops->peek(static_cast<char*>(base) + f.offset);
}

py::object RecordField::peek(py::handle self) const {
  py::object value = Stored(*this, self);
  if (value) return value;
  // A container not made yet reads as the empty one it will be.
  if (shown_default && PyList_CheckExact(shown_default.ptr())) return py::list();
  return py::dict();
}

namespace {

// The field `name` of `obj` when obj is an initialised instance of a record class itself and that
// field holds its value in a deferred form; null for anything else (read by attribute).
const RecordField* DeferredField(py::handle obj, PyObject* name) {
  PyTypeObject* type = Py_TYPE(obj.ptr());
  if (type->tp_dict == nullptr || !PyUnicode_CheckExact(name)) return nullptr;
  PyObject* descr = PyDict_GetItemWithError(type->tp_dict, name);  // the class's own: exact instances only
  if (descr == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return nullptr;
  }
  if (!Py_IS_TYPE(descr, &PyGetSetDescr_Type)) return nullptr;
  PyGetSetDef* def = reinterpret_cast<PyGetSetDescrObject*>(descr)->d_getset;
  if (def->get != &FieldAccess::Get) return nullptr;
  auto* access = static_cast<FieldAccess*>(def->closure);
  if (access->exact != type || access->ops->peek == nullptr) return nullptr;
  auto* inst = reinterpret_cast<py::detail::instance*>(obj.ptr());
  if (!inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
  return &access->spec->fields[access->index];
}

}  // namespace

void FillRecord(const RecordSpec& spec, void* base, PyObject* const* given) {
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const RecordField& f = spec.fields[i];
    void* field = static_cast<char*>(base) + f.offset;
    if (given[i] == nullptr) {
      if (f.apply_default) f.apply_default(field);
    } else {
      Assign(f, f.ops, field, given[i], spec.name, f.name);
    }
  }
}

void AddFieldDescriptor(py::handle cls, std::shared_ptr<RecordSpec> spec, std::size_t index, const char* doc) {
  RecordField& field = spec->fields[index];
  field.key = Steal(PyUnicode_InternFromString(field.name.c_str()));
  auto* access = new FieldAccess{spec, index, field.name};  // lives with the class
  access->exact = reinterpret_cast<PyTypeObject*>(cls.ptr());
  access->offset = field.offset;
  access->ops = field.ops;
  access->plain = field.ops->visit != nullptr && field.ops->peek == nullptr;
  NoteMarkingEntry(&FieldAccess::Get);  // both mark the thread themselves: the hottest entries of a record
  NoteMarkingEntry(&FieldAccess::Set);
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
  py::object descr = Steal(PyDescr_NewGetSet(type, def));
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
  StopAtInterpreterEnd();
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
      SetPythonError(::qo::py::CurrentError());
      return nullptr;
    }
  }
  try {
    return access->spec->fields[access->index].get(self).release().ptr();
  } catch (...) {
    SetPythonError(::qo::py::CurrentError());
    return nullptr;
  }
}

int FieldAccess::Set(PyObject* self, PyObject* value, void* closure) {
  StopAtInterpreterEnd();  // the value it replaces is dropped here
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
      py::object replaced = Replaced(spec, access->ops, member);
      Assign(field, access->ops, member, value, spec.name, access->name);
      NoteStored(spec, field, self, static_cast<char*>(member) - access->offset);
      TrackAfterStore(self, value);
      DropInStepsIfLarge(replaced);
      return 0;
    }
    access->spec->fields[access->index].set(self, value, access->spec->name);
    return 0;
  } catch (...) {
    SetPythonError(::qo::py::CurrentError());
    return -1;
  }
}

namespace {
// " (<repr>)" of a value a field refuses, cut at 80 characters; empty when its repr fails with an
// ordinary error (the refusal is told without it) or when it is an int past the digits repr writes.
std::string ShownOrEmpty(py::handle value) {
  if (DigitsPastTextLimit(value) != 0) return "";
  const std::string shown = ShownReprOrEmpty(value);
  return shown.empty() ? shown : " (" + shown + ")";
}
}  // namespace

void RaiseFieldType(const std::string& record, const std::string& field, const char* expected, py::handle value) {
  std::string want = expected;
  // pybind11 descriptors use "%" for a bound class; name the Python type instead.
  if (want.find('%') != std::string::npos) want = "a value of the declared type";
  // An int the field's C++ integer cannot hold is the right type out of range ("must be int, not
  // int" would say nothing).
  if (want == "int" && PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
    // A long one is told by its size: its digits may be past what repr() writes.
    const long long bits = PyLong_AsLongLong(Steal(PyObject_CallMethod(value.ptr(), "bit_length", nullptr)).ptr());
    std::string shown = bits <= 256 ? ShownRepr(value) : "an int of " + std::to_string(bits) + " bits";
    RaiseBuiltin(PyExc_OverflowError, record + "." + field + " is out of range for its int: " + shown);
  }
  // The type's name is read before the repr runs: a repr may reassign the value's class.
  std::string message = record + "." + field + " must be " + want + ", not " + std::string(Py_TYPE(value.ptr())->tp_name);
  message += ShownOrEmpty(value);
  RaiseBuiltin(PyExc_TypeError, message);
}

void RaiseFrozen(const std::string& field) {
  py::handle frozen_error = qo::py::Once([&] { return ImportAttr("dataclasses", "FrozenInstanceError"); });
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
  SetTypeDoc(type, doc);
}

}  // namespace qo::py::internal

namespace qo::py {

py::object PeekAttr(py::handle obj, PyObject* name) {
  if (const internal::RecordField* f = internal::DeferredField(obj, name)) return f->peek(obj);
  return Attr(obj, name);
}
py::object PeekAttr(py::handle obj, const char* name) { return PeekAttr(obj, Name(name)); }

py::object PeekAttrOr(py::handle obj, PyObject* name, py::handle fallback) {
  if (const internal::RecordField* f = internal::DeferredField(obj, name)) return f->peek(obj);
  return AttrOr(obj, name, fallback);
}
py::object PeekAttrOr(py::handle obj, const char* name, py::handle fallback) {
  return PeekAttrOr(obj, Name(name), fallback);
}

}  // namespace qo::py
