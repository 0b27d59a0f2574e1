#include "bridge/record.hpp"

#include <cstring>

#include "bridge/imports.hpp"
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

}  // namespace

std::vector<PyObject*> MatchArguments(const RecordSpec& spec, const std::string& qualname, py::args args,
                                      py::kwargs kwargs) {
  const std::size_t n = spec.fields.size();
  std::vector<PyObject*> given(n, nullptr);
  const std::string who = qualname + ".__init__()";
  const std::size_t npos = static_cast<std::size_t>(PyTuple_GET_SIZE(args.ptr()));
  if (npos > n) {
    std::size_t required = 0;
    for (const auto& f : spec.fields) required += f.required ? 1 : 0;
    std::string takes = required == n ? std::to_string(n + 1)
                                      : "from " + std::to_string(required + 1) + " to " + std::to_string(n + 1);
    RaiseBuiltin(PyExc_TypeError, who + " takes " + takes + " positional argument" + (n + 1 == 1 ? "" : "s") +
                                      " but " + std::to_string(npos + 1) + (npos + 1 == 1 ? " was" : " were") +
                                      " given");
  }
  for (std::size_t i = 0; i < npos; ++i) given[i] = PyTuple_GET_ITEM(args.ptr(), i);
  if (kwargs) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs.ptr(), &pos, &key, &value)) {
      const char* k = PyUnicode_AsUTF8(key);
      if (k == nullptr) throw py::error_already_set();
      std::size_t i = 0;
      while (i < n && spec.fields[i].name != k) ++i;
      if (i == n) RaiseBuiltin(PyExc_TypeError, who + " got an unexpected keyword argument '" + k + "'");
      if (given[i] != nullptr) RaiseBuiltin(PyExc_TypeError, who + " got multiple values for argument '" + k + "'");
      given[i] = value;
    }
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < n; ++i) {
    if (given[i] == nullptr && spec.fields[i].required) missing.push_back(spec.fields[i].name);
  }
  if (!missing.empty()) {
    RaiseBuiltin(PyExc_TypeError, who + " missing " + std::to_string(missing.size()) + " required positional argument" +
                                      (missing.size() == 1 ? "" : "s") + ": " + QuotedList(missing));
  }
  return given;
}

py::object RecordField::get(py::handle self) const {
  void* base = self_ptr(self.ptr());
  if (base == nullptr) throw py::error_already_set();
  return ops->get(static_cast<char*>(base) + offset, self);
}

void RecordField::set(py::handle self, py::handle value, const std::string& record) const {
  void* base = self_ptr(self.ptr());
  if (base == nullptr) throw py::error_already_set();
  ops->assign(static_cast<char*>(base) + offset, value, record, name);
}

void FillRecord(const RecordSpec& spec, void* base, const std::vector<PyObject*>& given) {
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
  auto* access = new FieldAccess{spec, index, spec->fields[index].name};  // lives with the class
  auto* def = new PyGetSetDef{access->name.c_str(), &FieldAccess::Get, &FieldAccess::Set,
                              doc != nullptr ? (new std::string(doc))->c_str() : nullptr, access};
  AddGetSet(cls, def);
}

PyObject* FieldAccess::Get(PyObject* self, void* closure) {
  auto* access = static_cast<FieldAccess*>(closure);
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
  // a class whose __init__ is a builtin. Defaults show as `...` (they are made per instance).
  std::string params;
  bool seen_default = false;
  for (const RecordField& f : spec.fields) {
    if (!f.required) {
      seen_default = true;
    } else if (seen_default) {
      return;  // not expressible as a Python parameter list
    }
    if (!params.empty()) params += ", ";
    params += f.name + (f.required ? "" : "=" + SignatureDefault(f.shown_default));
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

void InstallRecordMethods(py::handle cls, std::shared_ptr<RecordSpec> spec) {
  DefMethod(cls, "__repr__", [spec](py::handle self) -> py::object {
    std::string qualname = py::cast<std::string>(py::type::handle_of(self).attr("__qualname__"));
    int rc = Py_ReprEnter(self.ptr());
    if (rc != 0) {
      if (rc > 0) return py::str("...");
      throw py::error_already_set();
    }
    std::string out = qualname + "(";
    try {
      for (std::size_t i = 0; i < spec->fields.size(); ++i) {
        if (i > 0) out += ", ";
        out += spec->fields[i].name + "=" + py::cast<std::string>(py::repr(spec->fields[i].get(self)));
      }
    } catch (...) {
      Py_ReprLeave(self.ptr());
      throw;
    }
    Py_ReprLeave(self.ptr());
    out += ")";
    return py::str(out);
  });
  DefMethod(cls, "__eq__", [spec](py::handle self, py::handle other) -> py::object {
    if (Py_TYPE(self.ptr()) != Py_TYPE(other.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    for (const auto& f : spec->fields) {
      py::object a = f.get(self);
      py::object b = f.get(other);
      if (a.ptr() == b.ptr()) continue;
      int eq = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
      if (eq < 0) throw py::error_already_set();
      if (eq == 0) return py::bool_(false);
    }
    return py::bool_(true);
  });
  py::setattr(cls, "__hash__", py::none());
}

void InstallFrozenHash(py::handle cls, std::shared_ptr<RecordSpec> spec) {
  DefMethod(cls, "__hash__", [spec](py::handle self) -> py::object {
    py::tuple values(spec->fields.size());
    for (std::size_t i = 0; i < spec->fields.size(); ++i) values[i] = spec->fields[i].get(self);
    return py::int_(py::hash(values));
  });
}

}  // namespace qo::py::internal
