#include "bridge/surface.hpp"

#include <pybind11/eval.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bridge/entry_marks.hpp"
#include "bridge/error.hpp"
#include "bridge/gil.hpp"
#include "bridge/imports.hpp"
#include "bridge/record_methods.hpp"
#include "bridge/refs.hpp"
#include "lib/telemetry/clock.hpp"

namespace qo::py {
namespace {

namespace pyd = pybind11::detail;

// pybind11's dispatcher (the same function behind every pybind11 function), taken from the first
// function seen.
PyCFunctionWithKeywords g_dispatch = nullptr;

std::unordered_set<const void*>& Done() {
  static auto* done = new std::unordered_set<const void*>();
  return *done;
}

PyObject* CheckedDispatch(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* MarkedDispatch(PyObject* self, PyObject* args, PyObject* kwargs);

// pybind11's dispatcher (the same function behind every pybind11 function), named through a class
// that derives from cpp_function, which declares it protected: a builtin is a pybind11 function when
// it runs that dispatcher (or the check in front of it). The capsule's name alone does not tell:
// with pybind11's internals version 4 it is null, as for other capsules. Read without making a
// function, since the maker of every function asks it (entry_makers.hpp).
struct DispatcherOf : py::cpp_function {
  static PyCFunctionWithKeywords Get() { return &DispatcherOf::dispatcher; }
};

PyCFunctionWithKeywords Pybind11Dispatcher() { return DispatcherOf::Get(); }

pyd::function_record* RecordOf(PyObject* fn) {
  if (fn == nullptr || !PyCFunction_Check(fn)) return nullptr;
  auto meth = reinterpret_cast<PyCFunctionWithKeywords>(
      reinterpret_cast<void (*)()>(reinterpret_cast<PyCFunctionObject*>(fn)->m_ml->ml_meth));
  if (meth != Pybind11Dispatcher() && meth != &CheckedDispatch && meth != &MarkedDispatch) return nullptr;
  PyObject* self = PyCFunction_GET_SELF(fn);
  if (self == nullptr || !PyCapsule_CheckExact(self)) return nullptr;
  auto* r = static_cast<pyd::function_record*>(PyCapsule_GetPointer(self, PyCapsule_GetName(self)));
  if (r == nullptr) PyErr_Clear();
  return r;
}

enum class Kind { kPositionalOnly, kPositional, kKeywordOnly };

struct Param {
  std::string name;
  PyObject* value;  // the default, borrowed from the record; null when required
  Kind kind;
};

// The parameters of a single-overload function record, self included for methods. *args and
// **kwargs are the record's has_args / has_kwargs.
// Named parameters (neither *args nor **kwargs), and how many of them lead as positional-only.
std::size_t ParamCount(const pyd::function_record& r) {
  return r.nargs - (r.has_args ? 1 : 0) - (r.has_kwargs ? 1 : 0);
}
std::size_t PosOnlyCount(const pyd::function_record& r) {
  std::size_t pos_only = r.nargs_pos_only;
  if (r.is_method && pos_only < 1) pos_only = 1;
  if (r.args.size() < r.nargs_pos) pos_only = r.nargs_pos;  // unnamed: pybind11 matches them by position only
  return pos_only;
}

std::vector<Param> ParamsOf(const pyd::function_record& r) {
  const std::size_t count = ParamCount(r);
  const std::size_t pos_only = PosOnlyCount(r);
  std::vector<Param> out;
  for (std::size_t i = 0; i < count; ++i) {
    Param p;
    if (i < r.args.size() && r.args[i].name != nullptr && r.args[i].name[0] != '\0') {
      p.name = r.args[i].name;
    } else if (i == 0 && r.is_method) {
      p.name = "self";
    } else {
      p.name = "arg" + std::to_string(i - (r.is_method ? 1 : 0));
    }
    p.value = i < r.args.size() ? r.args[i].value.ptr() : nullptr;
    p.kind = i >= r.nargs_pos ? Kind::kKeywordOnly : (i < pos_only ? Kind::kPositionalOnly : Kind::kPositional);
    out.push_back(std::move(p));
  }
  return out;
}

// Whether the repr of `v` is a literal ast.literal_eval reads back: certainly (None, bools, ints,
// finite floats, str and bytes of the exact built-in types, and lists, tuples and dicts of those),
// certainly not (a container holding a non-finite float, or an object whose repr opens with '<', as
// an enumeration member's does: no literal does), or unknown, left to literal_eval itself (whose
// module, ast, is then imported).
enum class Literal { kYes, kNo, kUnknown };

Literal LiteralKind(PyObject* v, int depth) {
  if (v == Py_None || v == Py_True || v == Py_False) return Literal::kYes;
  if (PyLong_CheckExact(v) || PyUnicode_CheckExact(v) || PyBytes_CheckExact(v)) return Literal::kYes;
  if (PyFloat_CheckExact(v)) return std::isfinite(PyFloat_AS_DOUBLE(v)) ? Literal::kYes : Literal::kNo;
  if (depth > 8) return Literal::kUnknown;
  Literal kind = Literal::kYes;
  auto add = [&](PyObject* item) {
    Literal k = LiteralKind(item, depth + 1);
    if (k == Literal::kNo) kind = Literal::kNo;
    if (k == Literal::kUnknown && kind == Literal::kYes) kind = Literal::kUnknown;
    return kind != Literal::kNo;
  };
  if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
    for (Py_ssize_t i = 0; i < n && add(PySequence_Fast_GET_ITEM(v, i)); ++i) {
    }
    return kind;
  }
  if (PyDict_CheckExact(v)) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(v, &pos, &key, &value) && add(key) && add(value)) {
    }
    return kind;
  }
  if (depth == 0) return Literal::kUnknown;  // the caller takes only the types above
  PyObject* repr = PyObject_Repr(v);
  if (repr == nullptr) {
    PyErr_Clear();
    return Literal::kUnknown;
  }
  const bool opens_angle = PyUnicode_GET_LENGTH(repr) > 0 && PyUnicode_READ_CHAR(repr, 0) == '<';
  Py_DECREF(repr);
  return opens_angle ? Literal::kNo : Literal::kUnknown;
}

// A default as a literal inspect's text-signature reader accepts; empty for one it does not.
std::string LiteralText(PyObject* v) {
  if (v == Py_None) return "None";
  if (v == Py_True) return "True";
  if (v == Py_False) return "False";
  if (PyFloat_CheckExact(v)) {
    double d = PyFloat_AS_DOUBLE(v);
    if (std::isnan(d)) return std::string();
    if (std::isinf(d)) return d > 0 ? "1e309" : "-1e309";
  }
  if (PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyUnicode_CheckExact(v) || PyBytes_CheckExact(v) ||
      PyList_CheckExact(v) || PyTuple_CheckExact(v) || PyDict_CheckExact(v)) {
    PyObject* repr = PyObject_Repr(v);
    if (repr == nullptr) {
      PyErr_Clear();
      return std::string();
    }
    py::object text = py::reinterpret_steal<py::object>(repr);
    const Literal kind = LiteralKind(v, 0);
    if (kind == Literal::kNo) return std::string();
    if (kind == Literal::kUnknown) {
      PyObject* parsed = PyObject_CallOneArg(ImportAttr("ast", "literal_eval").ptr(), repr);
      if (parsed == nullptr) {
        PyErr_Clear();
        return std::string();
      }
      Py_DECREF(parsed);
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(repr, &n);
    if (s == nullptr || std::memchr(s, '\n', static_cast<std::size_t>(n)) != nullptr) {
      PyErr_Clear();
      return std::string();
    }
    return std::string(s, static_cast<std::size_t>(n));
  }
  return std::string();
}

// quarlo._signature_defaults: the defaults text signatures show that no literal writes. inspect
// reads a dotted name in a text signature when it leads to a str, int, float, bytes, bool or None,
// and the default is then that object: the class holds the default itself where it is one (an
// enumeration member of a str enum), else a stand-in str whose repr is the default's, and
// `factory`, the marker of a default made afresh for each instance (shown `<factory>`, as
// dataclasses show theirs; record signatures made from a probe record use the same marker).
const char* kShownDefaultsSource = R"PY(
import sys as _sys


class _Shown(str):
    "A parameter default as signatures show it, where the value itself cannot be named: its repr is the text."
    __slots__ = ()

    def __repr__(self):
        return str.__str__(self)


class _signature_defaults:
    "The parameter defaults that text signatures name (see the attributes); not for use in code."
    factory = _Shown("<factory>")


_Shown.__module__ = _signature_defaults.__module__ = "quarlo"
_held = {}  # id(value) -> (value, attribute name): one attribute per object, kept with it
_names = set()
_CONSTANT = (str, int, float, bytes)


def name_of(value, fresh):
    # The dotted name a text signature gives `value`, or None while the package is not in sys.modules.
    top = _sys.modules.get("quarlo")
    if top is None:
        return None
    if top.__dict__.get("_signature_defaults") is not _signature_defaults:
        top._signature_defaults = _signature_defaults
    if fresh:
        return "quarlo._signature_defaults.factory"
    held = _held.get(id(value))
    if held is None:
        cls = type(value)
        member = getattr(value, "name", None) if hasattr(cls, "__members__") else None
        base = cls.__name__ + ("_" + member if isinstance(member, str) else "")
        base = "".join(c if c.isalnum() or c == "_" else "_" for c in base).lstrip("_") or "value"
        name, n = base, 1
        while name in _names or name == "factory":
            n += 1
            name = "%s_%d" % (base, n)
        _names.add(name)
        if isinstance(value, _CONSTANT):
            shown = value
        else:
            try:
                text = repr(value)
            except Exception:
                text = object.__repr__(value)
            shown = _Shown(text)
        setattr(_signature_defaults, name, shown)
        held = _held[id(value)] = (value, name)
    return "quarlo._signature_defaults." + held[1]
)PY";

// The namespace of the source above, made once and kept for the process.
py::dict& ShownDefaults() {
  return *Once([] {
    auto d = std::make_unique<py::dict>();
    (*d)["__builtins__"] = py::module_::import("builtins");
    (*d)["__name__"] = py::str("quarlo");
    py::exec(kShownDefaultsSource, *d);
    return d;
  });
}

// The name under which a text signature shows a default no literal writes (see SignatureDefault);
// `...` when it has none.
std::string NamedDefault(PyObject* v, bool fresh) {
  try {
    py::object name = ShownDefaults()["name_of"](v != nullptr ? py::handle(v) : py::handle(Py_None), fresh);
    if (PyUnicode_Check(name.ptr())) return py::cast<std::string>(name);
  } catch (py::error_already_set&) {
  }
  return "...";
}

// A default as a text signature shows it (see SignatureDefault).
std::string DefaultText(PyObject* v, bool fresh = false) {
  std::string text = LiteralText(v);
  return text.empty() ? NamedDefault(v, fresh) : text;
}

// "(a, b=1, *, c)" for the record, without self when `drop_self`. Empty when Python syntax cannot
// express it (a required positional parameter after one with a default). Written straight into one
// string (the names as ParamsOf gives them): every pybind11 function of the package gets one at
// import.
std::string ParamText(const pyd::function_record& r, bool drop_self) {
  const std::size_t count = ParamCount(r);
  const std::size_t n_pos_only = std::min({count, static_cast<std::size_t>(r.nargs_pos), PosOnlyCount(r)});
  std::string out = "(";
  out.reserve(64);
  bool first = true;
  auto separate = [&] {
    if (!first) out += ", ";
    first = false;
  };
  bool seen_default = false;
  bool star_written = false;
  for (std::size_t i = 0; i < count; ++i) {
    const bool is_self = i == 0 && r.is_method;
    const bool keyword_only = i >= r.nargs_pos;
    if (keyword_only && !star_written) {
      separate();
      out += r.has_args ? "*args" : "*";
      star_written = true;
    }
    if (!(is_self && drop_self)) {
      PyObject* value = i < r.args.size() ? r.args[i].value.ptr() : nullptr;
      if (!keyword_only) {
        if (value != nullptr) {
          seen_default = true;
        } else if (seen_default) {
          return std::string();
        }
      }
      separate();
      if (i < r.args.size() && r.args[i].name != nullptr && r.args[i].name[0] != '\0') {
        out += r.args[i].name;
      } else if (is_self) {
        out += "self";
      } else {
        out += "arg";
        out += std::to_string(i - (r.is_method ? 1 : 0));
      }
      if (value != nullptr) {
        out += '=';
        out += DefaultText(value);
      }
    }
    if (n_pos_only > 0 && i == n_pos_only - 1 && !(is_self && drop_self && i == 0)) {
      separate();
      out += '/';
    }
  }
  if (r.has_args && !star_written) {
    separate();
    out += "*args";
  }
  if (r.has_kwargs) {
    separate();
    out += "**kwargs";
  }
  return out + ")";
}

// The names Python's own argument errors give each finished function: Class.method or function.
std::unordered_map<const void*, std::string>& DisplayNames() {
  static auto* names = new std::unordered_map<const void*, std::string>();
  return *names;
}

std::string DisplayName(const pyd::function_record& r) {
  auto it = DisplayNames().find(&r);
  if (it != DisplayNames().end()) return it->second;
  return r.name != nullptr ? r.name : "function";
}

std::string Quoted(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + names[i] + "'";
  }
  return out;
}

void SetTypeError(const std::string& text) { SetErrorMessage(PyExc_TypeError, text); }

// What a call is checked against: the named parameters in order (the first n_pos positional), and
// whether *args and **kwargs take the rest.
struct CallShape {
  std::string display;  // the name the errors give
  std::vector<Param> params;
  std::size_t n_pos;
  bool has_args;
  bool has_kwargs;
};

// Python's checks of a call of `given` positionals and the keywords of `kwargs` (a dict, or null)
// against `shape`, in CPython's order: keywords (unknown, repeated, positional-only given by
// keyword), surplus positionals, missing positionals, missing keyword-only. False with TypeError set
// when the call is malformed.
bool CheckArguments(const CallShape& shape, std::size_t given, PyObject* kwargs) {
  const std::vector<Param>& params = shape.params;
  const std::size_t n_pos = shape.n_pos;
  const bool has_kwargs = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0;
  std::vector<bool> bound(params.size(), false);
  for (std::size_t i = 0; i < params.size() && i < given && i < n_pos; ++i) bound[i] = true;
  std::size_t kwonly_given = 0;
  std::vector<std::string> pos_only_by_keyword;
  if (has_kwargs) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      const char* k = PyUnicode_AsUTF8(key);
      if (k == nullptr) return false;
      std::size_t found = params.size();
      bool pos_only_match = false;
      for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].name != k) continue;
        if (params[i].kind == Kind::kPositionalOnly) {
          pos_only_match = true;
          continue;
        }
        found = i;
        break;
      }
      if (found == params.size()) {
        if (shape.has_kwargs) continue;
        if (pos_only_match) {
          pos_only_by_keyword.push_back(k);
          continue;
        }
        SetTypeError(shape.display + "() got an unexpected keyword argument '" + k + "'");
        return false;
      }
      if (bound[found]) {
        SetTypeError(shape.display + "() got multiple values for argument '" + k + "'");
        return false;
      }
      bound[found] = true;
      if (params[found].kind == Kind::kKeywordOnly) ++kwonly_given;
    }
  }
  if (!pos_only_by_keyword.empty()) {
    std::string names;
    for (std::size_t i = 0; i < pos_only_by_keyword.size(); ++i) names += (i ? ", " : "") + pos_only_by_keyword[i];
    SetTypeError(shape.display + "() got some positional-only arguments passed as keyword arguments: '" + names + "'");
    return false;
  }
  if (given > n_pos && !shape.has_args) {
    std::size_t defaults = 0;
    for (std::size_t i = 0; i < n_pos && i < params.size(); ++i) defaults += params[i].value != nullptr ? 1 : 0;
    std::string sig = defaults > 0 ? "from " + std::to_string(n_pos - defaults) + " to " + std::to_string(n_pos)
                                   : std::to_string(n_pos);
    const bool plural = defaults > 0 || n_pos != 1;
    std::string kw = kwonly_given > 0 ? " positional argument" + std::string(given != 1 ? "s" : "") + " (and " +
                                            std::to_string(kwonly_given) + " keyword-only argument" +
                                            (kwonly_given != 1 ? "s" : "") + ")"
                                      : "";
    SetTypeError(shape.display + "() takes " + sig + " positional argument" + (plural ? "s" : "") + " but " +
                 std::to_string(given) + kw + (given == 1 && kwonly_given == 0 ? " was" : " were") + " given");
    return false;
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < params.size() && i < n_pos; ++i) {
    if (!bound[i] && params[i].value == nullptr) missing.push_back(params[i].name);
  }
  if (!missing.empty()) {
    SetTypeError(shape.display + "() missing " + std::to_string(missing.size()) + " required positional argument" +
                 (missing.size() != 1 ? "s" : "") + ": " + Quoted(missing));
    return false;
  }
  for (std::size_t i = n_pos; i < params.size(); ++i) {
    if (!bound[i] && params[i].value == nullptr) missing.push_back(params[i].name);
  }
  if (!missing.empty()) {
    SetTypeError(shape.display + "() missing " + std::to_string(missing.size()) + " required keyword-only argument" +
                 (missing.size() != 1 ? "s" : "") + ": " + Quoted(missing));
    return false;
  }
  return true;
}

// The same for a call of the function record `r`.
bool CheckCall(const pyd::function_record& r, PyObject* args, PyObject* kwargs) {
  const std::size_t given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  const std::size_t n_pos = r.nargs_pos;
  const bool has_kwargs = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0;
  // The common, well-formed calls, decided before the parameter list (names as strings) is built:
  // every parameter positional and given (surplus positionals taken by *args), and keywords, if
  // any, all taken by **kwargs because no parameter can be named by keyword.
  const std::size_t n_params = ParamCount(r);
  if (n_params == n_pos && given >= n_pos && (given == n_pos || r.has_args)) {
    if (!has_kwargs) return true;
    if (r.has_kwargs && n_params <= PosOnlyCount(r)) return true;
  }
  return CheckArguments({DisplayName(r), ParamsOf(r), n_pos, r.has_args, r.has_kwargs}, given, kwargs);
}

// Every call of a finished pybind11 function comes here first: the thread is marked before any
// frame of the package is on its stack (entry_marks.hpp).
PyObject* CheckedDispatch(PyObject* self, PyObject* args, PyObject* kwargs) {
  StopAtInterpreterEnd();
  auto* r = static_cast<pyd::function_record*>(PyCapsule_GetPointer(self, PyCapsule_GetName(self)));
  if (r == nullptr) return nullptr;
  if (r->next == nullptr && !CheckCall(*r, args, kwargs)) return nullptr;
  return g_dispatch(self, args, kwargs);
}

// The same for a pybind11 function that keeps pybind11's own argument handling (one with
// overloads, a property's accessor, a function made while the package runs).
PyObject* MarkedDispatch(PyObject* self, PyObject* args, PyObject* kwargs) {
  StopAtInterpreterEnd();
  return g_dispatch(self, args, kwargs);
}

// The "Qualname." prefix of a class's functions in argument errors, looked up once per class and
// only when the class has a function to finish.
class DisplayPrefix {
 public:
  explicit DisplayPrefix(PyObject* scope) : scope_(scope) {}
  const std::string& Get() {
    if (!looked_up_) {
      looked_up_ = true;
      if (PyType_Check(scope_)) {
        PyObject* qualname = PyObject_GetAttrString(scope_, "__qualname__");
        if (qualname != nullptr && PyUnicode_Check(qualname)) prefix_ = std::string(PyUnicode_AsUTF8(qualname)) + ".";
        Py_XDECREF(qualname);
        PyErr_Clear();
      }
    }
    return prefix_;
  }

 private:
  PyObject* scope_;
  bool looked_up_ = false;
  std::string prefix_;
};

// Gives one pybind11 function, found as `attr` of a scope whose prefix is `prefix`, its text
// signature and argument check.
void FinishFunction(PyObject* fn, DisplayPrefix& prefix, PyObject* attr) {
  pyd::function_record* r = RecordOf(fn);
  if (r == nullptr) {
    // The record kit's methods state their signatures already; only the name in their errors is the scope's.
    if (internal::IsRecordMethod(fn)) internal::NameRecordMethods(fn, prefix.Get());
    return;
  }
  if (r->def == nullptr || r->def != reinterpret_cast<PyCFunctionObject*>(fn)->m_ml) return;
  if (r->next != nullptr) {
    internal::MarkBoundFunction(fn, true);
    return;
  }
  if (!Done().insert(r).second) return;
  const char* attr_text = PyUnicode_Check(attr) ? PyUnicode_AsUTF8(attr) : nullptr;
  if (attr_text == nullptr) PyErr_Clear();
  DisplayNames()[r] = prefix.Get() + (attr_text != nullptr ? attr_text : "function");
  auto meth = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(r->def->ml_meth));
  if (meth == Pybind11Dispatcher() || meth == &MarkedDispatch) {
    g_dispatch = Pybind11Dispatcher();
    r->def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&CheckedDispatch));
  }
  if (r->def->ml_doc != nullptr && std::strstr(r->def->ml_doc, ")\n--\n\n") != nullptr) return;  // stated already
  std::string params = ParamText(*r, false);
  if (params.empty() || r->def->ml_name == nullptr) return;
  // One allocation for the new doc (pybind11 frees its docs with free).
  const char* body = r->doc != nullptr ? r->doc : "";
  const std::size_t name_size = std::strlen(r->def->ml_name), body_size = std::strlen(body);
  const std::size_t size = name_size + params.size() + 5 + body_size;
  char* doc = static_cast<char*>(std::malloc(size + 1));
  if (doc == nullptr) return;
  std::memcpy(doc, r->def->ml_name, name_size);
  std::memcpy(doc + name_size, params.data(), params.size());
  std::memcpy(doc + name_size + params.size(), "\n--\n\n", 5);
  std::memcpy(doc + name_size + params.size() + 5, body, body_size + 1);
  char* old = const_cast<char*>(r->def->ml_doc);
  r->def->ml_doc = doc;
  std::free(old);
}

PyObject* Unwrap(PyObject* attr) {
  while (attr != nullptr && PyInstanceMethod_Check(attr)) attr = PyInstanceMethod_GET_FUNCTION(attr);
  if (PyObject_TypeCheck(attr, &PyStaticMethod_Type) || PyObject_TypeCheck(attr, &PyClassMethod_Type)) {
    PyObject* fn = PyObject_GetAttrString(attr, "__func__");
    if (fn == nullptr) {
      PyErr_Clear();
      return nullptr;
    }
    Py_DECREF(fn);  // the wrapper keeps it alive
    return fn;
  }
  return attr;
}

// Puts "Name(params)\n--\n\n" in front of the class's tp_doc, from its own constructor.
void FinishConstructor(PyTypeObject* type, PyObject* init) {
  pyd::function_record* r = RecordOf(Unwrap(init));
  if (r == nullptr || r->next != nullptr) return;
  std::string params = ParamText(*r, true);
  if (params.empty()) return;
  const char* dot = std::strrchr(type->tp_name, '.');
  std::string doc = std::string(dot != nullptr ? dot + 1 : type->tp_name) + params + "\n--\n\n";
  const char* old = type->tp_doc;
  if (old != nullptr && std::strstr(old, "\n--\n\n") != nullptr) return;  // done already
  if (old != nullptr) doc += old;
  SetTypeDoc(type, doc);
}

}  // namespace

void SetTypeDoc(PyTypeObject* type, const std::string& doc) {
#if PY_VERSION_HEX >= 0x030D0000
  char* fresh = static_cast<char*>(PyMem_Malloc(doc.size() + 1));
#else
  char* fresh = static_cast<char*>(PyObject_Malloc(doc.size() + 1));
#endif
  if (fresh == nullptr) throw std::bad_alloc();
  std::memcpy(fresh, doc.c_str(), doc.size() + 1);
  type->tp_doc = fresh;
}

namespace internal {

bool IsBoundFunction(PyObject* fn) { return RecordOf(fn) != nullptr; }

bool MarkBoundFunction(PyObject* fn, bool fix) {
  if (RecordOf(fn) == nullptr) return false;
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(fn)->m_ml;
  auto meth = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(def->ml_meth));
  if (meth == &CheckedDispatch || meth == &MarkedDispatch) return false;
  if (!fix) return true;
  g_dispatch = Pybind11Dispatcher();
  def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&MarkedDispatch));
  return false;
}

}  // namespace internal

bool CheckPositionalOnlyCall(const std::string& display, std::initializer_list<const char*> names, Py_ssize_t nargs,
                             PyObject* kwnames) {
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  if (nargs == static_cast<Py_ssize_t>(names.size()) && nkw == 0) return true;
  CallShape shape{display, {}, names.size(), false, false};
  for (const char* name : names) shape.params.push_back({name, nullptr, Kind::kPositionalOnly});
  PyObject* kwargs = PyDict_New();  // the keywords' names; their values are not looked at
  if (kwargs == nullptr) return false;
  for (Py_ssize_t i = 0; i < nkw; ++i) {
    if (PyDict_SetItem(kwargs, PyTuple_GET_ITEM(kwnames, i), Py_None) < 0) {
      Py_DECREF(kwargs);
      return false;
    }
  }
  const bool ok = CheckArguments(shape, static_cast<std::size_t>(nargs), kwargs);
  Py_DECREF(kwargs);
  return ok;
}

BindingScope::BindingScope(py::handle module) {
  if (!PyModule_Check(module.ptr())) return;
  PyObject* dict = PyModule_GetDict(module.ptr());  // borrowed
  PyObject* name = PyDict_GetItemString(dict, "__name__");  // borrowed
  if (name == nullptr || !PyUnicode_Check(name) || PyDict_GetItemString(dict, "__module__") != nullptr) return;
  if (PyDict_SetItemString(dict, "__module__", name) < 0) throw py::error_already_set();
  dict_ = dict;
  name_ = py::reinterpret_borrow<py::object>(name);
}

BindingScope::~BindingScope() {
  if (dict_ == nullptr) return;
  // Taken out only while it is still the stand-in, keeping an error the bind function left pending.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (PyDict_GetItemString(dict_, "__module__") == name_.ptr() && PyDict_DelItemString(dict_, "__module__") < 0) {
    PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
}

py::object FactoryDefaultMarker() { return ShownDefaults()["_signature_defaults"].attr("factory"); }

bool SameEachMaking(py::handle first, py::handle second) {
  int equal = PyObject_RichCompareBool(first.ptr(), second.ptr(), Py_EQ);
  if (equal < 0) PyErr_Clear();
  return equal == 1;
}

std::int64_t ClockTick() { return qo::telemetry::NowUnixMicros(); }

void AfterClockTick(std::int64_t made_at) {
  // At most a microsecond (the clock's step), once per made-afresh field of a class being bound.
  while (qo::telemetry::NowUnixMicros() == made_at) {
  }
}

std::string SignatureDefault(py::handle value, bool made_afresh) {
  if (!value) return made_afresh ? NamedDefault(nullptr, true) : "...";
  return DefaultText(value.ptr(), made_afresh);
}

void SetTextSignature(py::handle fn, const std::string& params) {
  PyObject* f = Unwrap(fn.ptr());
  if (f == nullptr || !PyCFunction_Check(f)) RaiseBuiltin(PyExc_TypeError, "SetTextSignature: not a builtin function");
  PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(f)->m_ml;
  const char* doc = def->ml_doc != nullptr ? def->ml_doc : "";
  const char* body = std::strstr(doc, ")\n--\n\n");
  std::string text = std::string(def->ml_name) + "(" + params + ")\n--\n\n";
  if (body != nullptr) {
    text += body + 6;
  } else if (pyd::function_record* r = RecordOf(f)) {
    text += r->doc != nullptr ? r->doc : "";  // pybind11's doc starts with its own signature line
  } else {
    text += doc;
  }
  if (RecordOf(f) != nullptr) {  // pybind11 allocates its docs with malloc and frees them with free
    char* old = const_cast<char*>(def->ml_doc);
    def->ml_doc = strdup(text.c_str());
    std::free(old);
  } else {
    def->ml_doc = (new std::string(text))->c_str();  // a static method table's entry: lives for the process
  }
}

void FinishClassSurface(py::handle cls) {
  if (!PyType_Check(cls.ptr())) return;
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) return;
  if (!Done().insert(type).second) return;
  PyObject* dict = type->tp_dict;
  if (dict == nullptr) return;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  PyObject* init = nullptr;
  DisplayPrefix prefix(cls.ptr());
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "__init__") == 0) init = value;
    FinishFunction(Unwrap(value), prefix, key);
  }
  if (init != nullptr) FinishConstructor(type, init);
}

void FinishSurface(py::handle m) {
  PyObject* dict = PyModule_GetDict(m.ptr());
  if (dict == nullptr) {
    PyErr_Clear();
    return;
  }
  PyObject* name = PyModule_GetNameObject(m.ptr());
  if (name == nullptr) {
    PyErr_Clear();
    return;
  }
  py::object module_name = py::reinterpret_steal<py::object>(name);
  // Every module's __all__ is a list, as the stubs declare it, whatever form its bind function used.
  PyObject* all = PyDict_GetItemString(dict, "__all__");
  if (all != nullptr && PyTuple_Check(all)) {
    PyObject* as_list = PySequence_List(all);
    if (as_list == nullptr || PyDict_SetItemString(dict, "__all__", as_list) < 0) {
      Py_XDECREF(as_list);
      throw py::error_already_set();
    }
    Py_DECREF(as_list);
  }
  py::list items = Steal<py::list>(PyDict_Items(dict));
  DisplayPrefix no_prefix(m.ptr());
  for (py::handle item : items) {
    py::handle key = PyTuple_GET_ITEM(item.ptr(), 0);
    py::handle v = PyTuple_GET_ITEM(item.ptr(), 1);
    if (PyType_Check(v.ptr())) {
      PyObject* owner = PyObject_GetAttrString(v.ptr(), "__module__");
      if (owner == nullptr) {
        PyErr_Clear();
        continue;
      }
      int same = PyObject_RichCompareBool(owner, module_name.ptr(), Py_EQ);
      Py_DECREF(owner);
      if (same < 0) PyErr_Clear();
      if (same == 1) FinishClassSurface(v);
    } else {
      FinishFunction(v.ptr(), no_prefix, key.ptr());
    }
  }
}

}  // namespace qo::py
