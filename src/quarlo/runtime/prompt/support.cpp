#include "quarlo/runtime/prompt/support.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstring>
#include <numeric>

#include <pybind11/eval.h>

#include "bridge/surface.hpp"

namespace qo::mod::runtime::prompt::support {
namespace {

const char* kFunctionSource = R"PY(
import inspect as _inspect

def make_function(impl, name, qualname, module, params, doc, abstract):
    ns = {"__quarlo_impl": impl, "__builtins__": __builtins__}
    exec("from __future__ import annotations\ndef __quarlo_probe(" + params + "): pass\n", ns)
    sig = _inspect.signature(ns.pop("__quarlo_probe"))
    def _fwd(p):
        if p.kind is p.VAR_POSITIONAL:
            return "*" + p.name
        if p.kind is p.VAR_KEYWORD:
            return "**" + p.name
        if p.kind is p.KEYWORD_ONLY:
            return p.name + "=" + p.name
        return p.name
    forward = ", ".join(_fwd(p) for p in sig.parameters.values())
    body = "None" if abstract else "__quarlo_impl(" + forward + ")"
    exec("from __future__ import annotations\ndef " + name + "(" + params + "):\n    return " + body + "\n", ns)
    fn = ns[name]
    fn.__qualname__ = qualname
    fn.__module__ = module
    fn.__doc__ = doc
    return fn

def make_signature(params):
    ns = {"__builtins__": __builtins__}
    exec("from __future__ import annotations\ndef __quarlo_probe(" + params + "): pass\n", ns)
    return _inspect.signature(ns["__quarlo_probe"])

def text_params(params):
    sig = make_signature(params)
    plain = sig.replace(parameters=[p.replace(annotation=p.empty) for p in sig.parameters.values()],
                        return_annotation=sig.empty)
    return str(plain)[1:-1]
)PY";

struct Factories {
  PyObject* function;
  PyObject* signature;
  PyObject* text_params;
};

const Factories& GetFactories() {
  static Factories* f = [] {
    py::dict ns;
    ns["__builtins__"] = py::module_::import("builtins");
    py::exec(kFunctionSource, ns);
    return new Factories{py::object(ns["make_function"]).release().ptr(),
                         py::object(ns["make_signature"]).release().ptr(),
                         py::object(ns["text_params"]).release().ptr()};
  }();
  return *f;
}

bool SmallInt(py::handle v, int64_t* out) {
  if (!PyLong_CheckExact(v.ptr())) return false;
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (overflow != 0) return false;
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  *out = n;
  return true;
}

}  // namespace

PyObject* Intern(const char* text) {
  PyObject* s = PyUnicode_InternFromString(text);
  if (s == nullptr) throw py::error_already_set();
  return s;  // kept for the process
}

py::object AttrOr(py::handle obj, PyObject* name, py::handle fallback) {
  PyObject* v = PyObject_GetAttr(obj.ptr(), name);
  if (v != nullptr) return py::reinterpret_steal<py::object>(v);
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(fallback);
  }
  throw py::error_already_set();
}

py::object Attr(py::handle obj, PyObject* name) {
  PyObject* v = PyObject_GetAttr(obj.ptr(), name);
  if (v == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(v);
}

bool Truthy(py::handle obj) {
  int t = PyObject_IsTrue(obj.ptr());
  if (t < 0) throw py::error_already_set();
  return t == 1;
}

py::object TextOf(py::handle obj) {
  if (PyUnicode_CheckExact(obj.ptr())) return py::reinterpret_borrow<py::object>(obj);
  PyObject* s = PyObject_Str(obj.ptr());
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(s);
}

int64_t EstimateTokens(py::handle text) {
  Py_ssize_t n = PyObject_Length(text.ptr());
  if (n < 0) throw py::error_already_set();
  int64_t t = static_cast<int64_t>(n) / 4;
  return t < 1 ? 1 : t;
}

std::string Utf8(py::handle text) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
  if (s != nullptr) return std::string(s, static_cast<std::size_t>(n));
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
  PyErr_Clear();
  py::object b = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
  if (!b) throw py::error_already_set();
  return std::string(py::reinterpret_borrow<py::bytes>(b));
}

py::str FromUtf8(const std::string& text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::object MakeFunction(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc) {
  qo::py::QualifiedName qn = qo::py::NameIn(scope, name);
  return py::reinterpret_borrow<py::object>(GetFactories().function)(
      impl, name, qn.qualname, qn.module, params, doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()),
      false);
}

void AbstractMethod(py::handle cls, const char* name, const char* params, const char* doc) {
  qo::py::QualifiedName qn = qo::py::NameIn(cls, name);
  py::object fn = py::reinterpret_borrow<py::object>(GetFactories().function)(
      py::none(), name, qn.qualname, qn.module, params,
      doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()), true);
  py::setattr(cls, name, qo::py::ImportAttr("abc", "abstractmethod")(fn));
}

void AbstractProperty(py::handle cls, const char* name, const char* doc) {
  qo::py::QualifiedName qn = qo::py::NameIn(cls, name);
  py::object fn = py::reinterpret_borrow<py::object>(GetFactories().function)(
      py::none(), name, qn.qualname, qn.module, "self",
      doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()), true);
  py::object getter = qo::py::ImportAttr("abc", "abstractmethod")(fn);
  py::object prop = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type))(
      getter, py::none(), py::none(), doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()));
  py::setattr(cls, name, prop);
}

void SetSignature(py::handle cls, const char* params) {
  py::setattr(cls, "__signature__", py::reinterpret_borrow<py::object>(GetFactories().signature)(params));
  // A constructor bound in C++ over *args/**kwargs states the same parameters, so that
  // inspect.signature(cls.__init__) agrees with the class.
  if (!PyType_Check(cls.ptr())) return;
  PyObject* init = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "__init__");
  if (init == nullptr) return;
  PyObject* fn = PyInstanceMethod_Check(init) ? PyInstanceMethod_GET_FUNCTION(init) : init;
  if (!PyCFunction_Check(fn)) return;
  std::string inner = py::str(py::reinterpret_borrow<py::object>(GetFactories().text_params)(params));
  qo::py::SetTextSignature(init, inner.empty() ? std::string("self") : "self, " + inner);
}

std::vector<PyObject*> MatchArguments(const char* qualname, const std::vector<const char*>& names,
                                      std::size_t required, const py::args& args, const py::kwargs& kwargs) {
  qo::py::internal::RecordSpec spec;
  spec.name = qualname;
  for (std::size_t i = 0; i < names.size(); ++i) {
    qo::py::internal::RecordField f;
    f.name = names[i];
    f.required = i < required;
    spec.fields.push_back(std::move(f));
  }
  return qo::py::internal::MatchArguments(spec, qualname, args, kwargs);
}

py::object Logger(const char* name) { return qo::py::ImportAttr("logging", "getLogger")(name); }

void Warn(py::handle logger, const char* fmt, py::handle a, py::handle b) {
  static PyObject* warning = Intern("warning");
  py::object fn = Attr(logger, warning);
  fn(fmt, a, b);
}

py::object ErrorText(py::handle exc) { return py::str(exc); }

void SortByPriority(std::vector<py::object>& items, std::vector<py::object>& priorities) {
  const std::size_t n = items.size();
  std::vector<int64_t> ints(n);
  bool all_int = true;
  for (std::size_t i = 0; i < n && all_int; ++i) all_int = SmallInt(priorities[i], &ints[i]);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (all_int) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ints[a] < ints[b]; });
  } else {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      int lt = PyObject_RichCompareBool(priorities[a].ptr(), priorities[b].ptr(), Py_LT);
      if (lt < 0) throw py::error_already_set();
      return lt == 1;
    });
  }
  std::vector<py::object> sorted_items(n), sorted_priorities(n);
  for (std::size_t i = 0; i < n; ++i) {
    sorted_items[i] = std::move(items[order[i]]);
    sorted_priorities[i] = std::move(priorities[order[i]]);
  }
  items = std::move(sorted_items);
  priorities = std::move(sorted_priorities);
}

namespace {

void JsonString(std::string& out, PyObject* s) {
  static const char* kHex = "0123456789abcdef";
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  int kind = PyUnicode_KIND(s);
  const void* data = PyUnicode_DATA(s);
  out.push_back('"');
  auto unit = [&](unsigned u) {
    out += "\\u";
    out.push_back(kHex[(u >> 12) & 0xF]);
    out.push_back(kHex[(u >> 8) & 0xF]);
    out.push_back(kHex[(u >> 4) & 0xF]);
    out.push_back(kHex[u & 0xF]);
  };
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_UCS4 c = PyUnicode_READ(kind, data, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out.push_back(static_cast<char>(c));
        } else if (c > 0xFFFF) {
          Py_UCS4 v = c - 0x10000;
          unit(0xD800 | ((v >> 10) & 0x3FF));
          unit(0xDC00 | (v & 0x3FF));
        } else {
          unit(c);
        }
    }
  }
  out.push_back('"');
}

std::string ReprOf(PyObject* (*repr)(PyObject*), PyObject* v) {
  PyObject* r = repr(v);
  if (r == nullptr) throw py::error_already_set();
  py::object owned = py::reinterpret_steal<py::object>(r);
  Py_ssize_t n = 0;
  const char* u = PyUnicode_AsUTF8AndSize(r, &n);
  if (u == nullptr) throw py::error_already_set();
  return std::string(u, static_cast<std::size_t>(n));
}

std::string FloatText(PyObject* v) {
  double d = PyFloat_AS_DOUBLE(v);
  if (d != d) return "NaN";
  if (d == HUGE_VAL) return "Infinity";
  if (d == -HUGE_VAL) return "-Infinity";
  return ReprOf(PyFloat_Type.tp_repr, v);
}

class JsonWriter {
 public:
  std::string out;

  void Value(PyObject* v, int depth) {
    if (v == Py_None) {
      out += "null";
    } else if (v == Py_True) {
      out += "true";
    } else if (v == Py_False) {
      out += "false";
    } else if (PyUnicode_Check(v)) {
      JsonString(out, v);
    } else if (PyLong_Check(v)) {
      out += ReprOf(PyLong_Type.tp_repr, v);
    } else if (PyFloat_Check(v)) {
      out += FloatText(v);
    } else if (PyList_Check(v) || PyTuple_Check(v)) {
      Enter(v);
      py::object seq = py::reinterpret_steal<py::object>(PySequence_Fast(v, "not a sequence"));
      if (!seq) throw py::error_already_set();
      Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
      if (n == 0) {
        out += "[]";
      } else {
        out += "[";
        for (Py_ssize_t i = 0; i < n; ++i) {
          if (i > 0) out += ",";
          Newline(depth + 1);
          py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(seq.ptr(), i));
          Value(item.ptr(), depth + 1);
        }
        Newline(depth);
        out += "]";
      }
      Leave(v);
    } else if (PyDict_Check(v)) {
      Enter(v);
      if (PyDict_GET_SIZE(v) == 0) {
        out += "{}";
      } else {
        out += "{";
        py::list items = py::reinterpret_steal<py::list>(PyDict_Items(v));
        if (!items) throw py::error_already_set();
        bool first = true;
        for (py::handle kv : items) {
          PyObject* key = PyTuple_GET_ITEM(kv.ptr(), 0);
          PyObject* val = PyTuple_GET_ITEM(kv.ptr(), 1);
          if (!first) out += ",";
          first = false;
          Newline(depth + 1);
          Key(key);
          out += ": ";
          Value(val, depth + 1);
        }
        Newline(depth);
        out += "}";
      }
      Leave(v);
    } else {
      qo::py::RaiseBuiltin(PyExc_TypeError, "Object of type " + qo::py::TypeName(v) + " is not JSON serializable");
    }
  }

 private:
  void Newline(int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }
  void Key(PyObject* k) {
    if (PyUnicode_Check(k)) {
      JsonString(out, k);
    } else if (k == Py_True || k == Py_False || k == Py_None) {
      out += k == Py_True ? "\"true\"" : k == Py_False ? "\"false\"" : "\"null\"";
    } else if (PyLong_Check(k)) {
      out += "\"" + ReprOf(PyLong_Type.tp_repr, k) + "\"";
    } else if (PyFloat_Check(k)) {
      out += "\"" + FloatText(k) + "\"";
    } else {
      qo::py::RaiseBuiltin(PyExc_TypeError,
                           "keys must be str, int, float, bool or None, not " + qo::py::TypeName(k));
    }
  }
  void Enter(PyObject* v) {
    for (PyObject* s : stack_) {
      if (s == v) qo::py::RaiseBuiltin(PyExc_ValueError, "Circular reference detected");
    }
    stack_.push_back(v);
  }
  void Leave(PyObject*) { stack_.pop_back(); }
  std::vector<PyObject*> stack_;
};

}  // namespace

py::object JsonIndent2(py::handle value) {
  JsonWriter w;
  w.Value(value.ptr(), 0);
  PyObject* s = PyUnicode_DecodeASCII(w.out.data(), static_cast<Py_ssize_t>(w.out.size()), "strict");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(s);
}

void TextBuilder::Add(py::handle text) {
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
  if (utf8 != nullptr) {
    buf_.append(utf8, static_cast<std::size_t>(n));
    return;
  }
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
  PyErr_Clear();
  buf_ += Utf8(text);  // lone surrogates, kept in their three-byte form
}

void TextBuilder::AddValue(py::handle value) {
  if (PyUnicode_Check(value.ptr())) {
    Add(value);
    return;
  }
  py::object text = TextOf(value);
  Add(text);
}

void TextBuilder::AddInt(long long n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  buf_.append(digits, end);
}

py::object TextBuilder::Build() const {
  PyObject* s = PyUnicode_DecodeUTF8(buf_.data(), static_cast<Py_ssize_t>(buf_.size()), "surrogatepass");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(s);
}

py::list ToList(const std::vector<py::object>& items) {
  py::list out(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), py::object(items[i]).release().ptr());
  }
  return out;
}

}  // namespace qo::mod::runtime::prompt::support
