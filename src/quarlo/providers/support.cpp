#include "quarlo/providers/support.hpp"

#include <cmath>
#include <limits>

namespace qo::modules::support {
namespace {

// The descriptor standing for an abstract operation: ABCMeta sees __isabstractmethod__ on it.
struct AbstractOperation {
  std::string name;
};

py::handle AbstractOperationType(py::module_& scope) {
  static PyObject* type = [&scope] {
    auto cls = py::class_<AbstractOperation>(scope, "_AbstractOperation");
    cls.def(py::init<>());
    cls.def_property_readonly("__isabstractmethod__", [](const AbstractOperation&) { return true; });
    cls.def("__get__", [](py::object self, py::object obj, py::object) -> py::object {
      if (obj.is_none()) return self;
      std::string name = self.cast<const AbstractOperation&>().name;
      std::string owner = py::cast<std::string>(py::type::handle_of(obj).attr("__name__"));
      return py::cpp_function([name, owner](py::args, py::kwargs) -> py::object {
        qo::py::RaiseBuiltin(PyExc_NotImplementedError, owner + "." + name + "() is abstract: a subclass must define it");
      });
    }, py::arg("obj"), py::arg("owner") = py::none());
    py::object type_obj = cls;
    py::delattr(scope, "_AbstractOperation");
    return type_obj.release().ptr();
  }();
  return type;
}

void ToJsonInto(qo::Json& out, py::handle obj, Unrepresentable mode, std::vector<PyObject*>& stack);

std::string KeyText(py::handle key) {
  PyObject* k = key.ptr();
  if (PyUnicode_Check(k)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(k, &size);
    if (data == nullptr) {
      PyErr_Clear();
      py::bytes b = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(k, "utf-8", "surrogatepass"));
      return std::string(b);
    }
    return std::string(data, size);
  }
  if (k == Py_True) return "true";
  if (k == Py_False) return "false";
  if (k == Py_None) return "null";
  if (PyFloat_Check(k)) {
    std::string s;
    qo::json::AppendPythonFloat(s, PyFloat_AsDouble(k));
    return s;
  }
  if (PyLong_Check(k)) return py::cast<std::string>(py::str(key));
  throw py::type_error("keys must be str, int, float, bool or None, not " + qo::py::TypeName(key));
}

std::string Utf8Of(PyObject* s) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s, &size);
  if (data != nullptr) return std::string(data, size);
  PyErr_Clear();
  PyObject* b = PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass");
  if (b == nullptr) throw py::error_already_set();
  std::string out(PyBytes_AS_STRING(b), PyBytes_GET_SIZE(b));
  Py_DECREF(b);
  return out;
}

struct StackGuard {
  std::vector<PyObject*>& stack;
  StackGuard(std::vector<PyObject*>& s, PyObject* o) : stack(s) {
    for (PyObject* p : stack) {
      if (p == o) throw py::value_error("Circular reference detected");
    }
    stack.push_back(o);
  }
  ~StackGuard() { stack.pop_back(); }
};

void ToJsonInto(qo::Json& out, py::handle obj, Unrepresentable mode, std::vector<PyObject*>& stack) {
  PyObject* o = obj.ptr();
  if (o == Py_None) {
    out = nullptr;
  } else if (o == Py_True || o == Py_False) {
    out = (o == Py_True);
  } else if (PyUnicode_Check(o)) {
    out = Utf8Of(o);
  } else if (PyLong_Check(o)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow == 0) {
      out = static_cast<int64_t>(v);
    } else {
      unsigned long long u = PyLong_AsUnsignedLongLong(o);
      if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        out = PyLong_AsDouble(o);
        if (PyErr_Occurred()) throw py::error_already_set();
      } else {
        out = static_cast<uint64_t>(u);
      }
    }
  } else if (PyFloat_Check(o)) {
    out = PyFloat_AS_DOUBLE(o);
  } else if (PyDict_Check(o)) {
    StackGuard guard(stack, o);
    out = qo::Json::object();
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(o, &pos, &key, &value)) {
      qo::Json& slot = out[KeyText(key)];
      ToJsonInto(slot, value, mode, stack);
    }
  } else if (PyList_Check(o) || PyTuple_Check(o)) {
    StackGuard guard(stack, o);
    out = qo::Json::array();
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    auto& arr = out.get_ref<qo::Json::array_t&>();
    arr.resize(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) ToJsonInto(arr[i], PySequence_Fast_GET_ITEM(o, i), mode, stack);
  } else if (mode == Unrepresentable::kUseStr) {
    out = py::cast<std::string>(py::str(obj));
  } else {
    throw py::type_error("Object of type " + qo::py::TypeName(obj) + " is not JSON serializable");
  }
}

void WriteInto(std::string& out, py::handle obj, Unrepresentable mode, std::vector<PyObject*>& stack) {
  PyObject* o = obj.ptr();
  if (o == Py_None) {
    out += "null";
  } else if (o == Py_True) {
    out += "true";
  } else if (o == Py_False) {
    out += "false";
  } else if (PyUnicode_Check(o)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(o, &size);
    if (data != nullptr) {
      qo::json::AppendQuoted(out, std::string_view(data, static_cast<size_t>(size)));
    } else {
      PyErr_Clear();
      qo::json::AppendQuoted(out, Utf8Of(o));
    }
  } else if (PyLong_Check(o)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow == 0) {
      out += std::to_string(v);
    } else {
      out += py::cast<std::string>(py::str(obj));  // int's own decimal text, however large
    }
  } else if (PyFloat_Check(o)) {
    qo::json::AppendPythonFloat(out, PyFloat_AS_DOUBLE(o));
  } else if (PyDict_Check(o)) {
    StackGuard guard(stack, o);
    out.push_back('{');
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    bool first = true;
    while (PyDict_Next(o, &pos, &key, &value)) {
      if (!first) out += ", ";
      first = false;
      qo::json::AppendQuoted(out, KeyText(key));
      out += ": ";
      WriteInto(out, value, mode, stack);
    }
    out.push_back('}');
  } else if (PyList_Check(o) || PyTuple_Check(o)) {
    StackGuard guard(stack, o);
    out.push_back('[');
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (i > 0) out += ", ";
      WriteInto(out, PySequence_Fast_GET_ITEM(o, i), mode, stack);
    }
    out.push_back(']');
  } else if (mode == Unrepresentable::kUseStr) {
    qo::json::AppendQuoted(out, py::cast<std::string>(py::str(obj)));
  } else {
    throw py::type_error("Object of type " + qo::py::TypeName(obj) + " is not JSON serializable");
  }
}

}  // namespace

void WriteJson(std::string& out, py::handle obj, Unrepresentable mode) {
  std::vector<PyObject*> stack;
  WriteInto(out, obj, mode, stack);
}

void WriteJsonString(std::string& out, py::handle str) { qo::json::AppendQuoted(out, Utf8Of(str.ptr())); }

py::object MakeClass(py::module_& m, const char* name, py::tuple bases, const char* doc,
                     std::initializer_list<const char*> abstract_names, bool abstract_meta) {
  py::dict ns;
  ns["__module__"] = m.attr("__name__");
  ns["__qualname__"] = name;
  if (doc != nullptr) ns["__doc__"] = doc;
  for (const char* abstract : abstract_names) {
    ns[abstract] = AbstractOperationType(m)();
    py::object op = ns[abstract];
    op.cast<AbstractOperation&>().name = abstract;
  }
  py::object meta = (abstract_meta || abstract_names.size() > 0)
                        ? py::object(py::module_::import("abc").attr("ABCMeta"))
                        : py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object cls = meta(name, bases, ns);
  m.attr(name) = cls;
  return cls;
}

void FinishClass(py::handle cls) { py::module_::import("abc").attr("update_abstractmethods")(cls); }

void DefStatic(py::handle cls, const char* name, py::cpp_function fn) {
  py::setattr(cls, name, py::staticmethod(fn));
}

void DefAsyncMethod(py::handle cls, const char* name, py::cpp_function impl, const char* params, const char* doc) {
  qo::py::DefAsync(cls, name, std::move(impl), params, doc);
}

Forwarded SplitForwarded(const py::args& args, const py::kwargs& kwargs, size_t fixed) {
  Forwarded f;
  const size_t n = args.size();
  for (size_t i = 0; i < std::min(n, fixed); ++i) f.args.push_back(args[i]);
  if (n > fixed && PyDict_Check(args[fixed].ptr())) {
    f.options = py::reinterpret_borrow<py::dict>(args[fixed]);
  } else {
    f.options = py::dict();
  }
  for (auto item : kwargs) f.options[item.first] = item.second;
  return f;
}

py::object GetAttrOr(py::handle obj, const char* name, py::handle fallback) {
  PyObject* v = PyObject_GetAttrString(obj.ptr(), name);
  if (v != nullptr) return py::reinterpret_steal<py::object>(v);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return py::reinterpret_borrow<py::object>(fallback);
}

bool Truthy(py::handle obj) {
  int r = PyObject_IsTrue(obj.ptr());
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

qo::Json ToJson(py::handle obj, Unrepresentable mode) {
  qo::Json out;
  std::vector<PyObject*> stack;
  ToJsonInto(out, obj, mode, stack);
  return out;
}

py::object FromJson(const qo::Json& v) {
  switch (v.type()) {
    case qo::Json::value_t::null:
      return py::none();
    case qo::Json::value_t::boolean:
      return py::bool_(v.get<bool>());
    case qo::Json::value_t::number_integer:
      return py::int_(v.get<int64_t>());
    case qo::Json::value_t::number_unsigned:
      return py::int_(v.get<uint64_t>());
    case qo::Json::value_t::number_float:
      return py::float_(v.get<double>());
    case qo::Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      return py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass"));
    }
    case qo::Json::value_t::array: {
      py::list out(v.size());
      size_t i = 0;
      for (const auto& item : v) out[i++] = FromJson(item);
      return out;
    }
    case qo::Json::value_t::object: {
      py::dict out;
      for (const auto& [key, item] : v.items()) out[py::str(key)] = FromJson(item);
      return out;
    }
    default:
      return py::none();
  }
}

py::object LoadsJson(std::string_view text, const char* what) {
  qo::Json parsed = qo::Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded()) return FromJson(parsed);
  // Python's reader accepts a few texts this one refuses (NaN, Infinity); it also gives the
  // precise error.
  py::object doc = DecodeLenient(text);
  try {
    return py::module_::import("json").attr("loads")(doc);
  } catch (py::error_already_set& e) {
    if (what == nullptr || !e.matches(py::module_::import("json").attr("JSONDecodeError"))) throw;
    py::object err = e.value();
    std::string msg = std::string(what) + " is not JSON (" + py::cast<std::string>(err.attr("msg")) + ")";
    py::object replacement = py::module_::import("json").attr("JSONDecodeError")(msg, err.attr("doc"), err.attr("pos"));
    PyException_SetCause(replacement.ptr(), err.inc_ref().ptr());
    qo::py::ThrowException(replacement);
  }
}

py::str DecodeLenient(std::string_view bytes) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
}

}  // namespace qo::modules::support
