// The record methods every bound record class shares: __repr__, __eq__, the frozen hash, __copy__,
// __reduce__, __deepcopy__ and __field_types__ (builtins of one method table, record_methods.hpp),
// and the reconstructor pickle and deepcopy rebuild a record through (record_copies.hpp). They read
// the fields as record.cpp defines them and track a record again (record_untrack.cpp) before what
// it holds is shared.
#include "bridge/record_methods.hpp"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "bridge/imports.hpp"
#include "bridge/record.hpp"
#include "bridge/record_copies.hpp"
#include "bridge/record_parts.hpp"
#include "bridge/refs.hpp"
#include "bridge/signatures.hpp"

namespace qo::py::internal {
namespace {

// quarlo._rebuild_record(cls, fields): cls(**fields). The one reconstructor of every record's pickle
// and deep copy, so that a copy is built through the constructor (its defaults, conversions and
// checks) and keyword-only fields, positional fields and frozen records all rebuild alike.
PyObject* RebuildRecord(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2 || !PyType_Check(args[0]) || !PyDict_Check(args[1])) {
    PyErr_SetString(PyExc_TypeError, "_rebuild_record(cls, fields) takes a class and a dict of its field values");
    return nullptr;
  }
  PyObject* no_args = PyTuple_New(0);
  if (no_args == nullptr) return nullptr;
  PyObject* made = PyObject_Call(args[0], no_args, args[1]);
  Py_DECREF(no_args);
  return made;
}

PyMethodDef kRebuildRecord = {"_rebuild_record", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&RebuildRecord)),
                              METH_FASTCALL,
                              "_rebuild_record(cls, fields, /)\n--\n\nRebuilds a record as cls(**fields) (pickle's and "
                              "deepcopy's reconstructor)."};

bool IsAtomic(PyObject* v) {
  return v == Py_None || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyBool_Check(v) ||
         PyBytes_CheckExact(v);
}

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

}  // namespace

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
    SetPythonError(::qo::py::CurrentError());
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
    py::handle deepcopy = qo::py::Once([&] { return ImportAttr("copy", "deepcopy"); });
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
py::object SubclassAttributes(py::handle self, PyTypeObject* bound) {
  if (Py_TYPE(self.ptr()) == bound) return py::object();
  py::object d = py::getattr(self, "__dict__", py::none());
  if (!PyDict_Check(d.ptr()) || PyDict_GET_SIZE(d.ptr()) == 0) return py::object();
  return d;
}

py::object RebuildAsOwnClass(py::handle self, py::dict fields, py::handle attributes) {
  static PyObject* no_args = Steal(PyTuple_New(0)).release().ptr();
  py::object copy = Steal(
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
