// Small helpers the agent modules share: plain Python-visible functions and methods with real
// signatures, reads of request metadata, the monotonic clock and error texts.
//
// Concurrency: everything here needs the GIL except MonotonicSeconds.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

#include "bridge/bridge.hpp"
#include "bridge/plain.hpp"

namespace qo::mod::runtime::agent::kit {
namespace py = pybind11;

// `def name(params): return impl(<params by position>)` stored as scope.<name> (a method when scope
// is a class). With `abstract` the body returns None and the function is marked abstract.
inline py::object PlainFunction(py::handle scope, const char* name, py::handle impl, const char* params,
                                const char* doc, bool abstract = false) {
  qo::py::QualifiedName qn = qo::py::NameIn(scope, name);
  py::object fn = qo::py::MakePlainFunction(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, doc, abstract);
  py::setattr(scope, name, fn);
  return fn;
}

// The C++ value of a pybind11 instance for tp_traverse / tp_clear, or null while the instance is
// still being laid out or constructed: the collector can run inside pybind11's allocation of an
// instance of a Python subclass, before the instance knows its layout.
template <class T>
T* GcValue(PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (!inst->simple_layout && inst->nonsimple.values_and_holders == nullptr) return nullptr;
  return qo::py::ValueOrNull<T>(self);
}

// Replaces the pybind11 constructor of `cls` by `def __init__(self, <params>)` that calls it with every
// parameter by position, so argument errors are Python's own; the class gets the matching signature.
inline void PythonInit(py::handle cls, const char* params_after_self, const char* doc) {
  py::object original = py::reinterpret_borrow<py::dict>(cls.attr("__dict__"))["__init__"];
  std::string params = std::string("self") + (params_after_self[0] != '\0' ? ", " : "") + params_after_self;
  PlainFunction(cls, "__init__", original, params.c_str(), doc);
  py::setattr(cls, "__signature__", qo::py::ClassSignature(params_after_self));
}

// getattr(obj, name) with `name` (a string literal) interned once: no text object is made per read.
inline py::object Attr(py::handle obj, const char* name) {
  static auto* interned = new std::unordered_map<const char*, PyObject*>();
  auto it = interned->find(name);
  PyObject* key;
  if (it != interned->end()) {
    key = it->second;
  } else {
    key = PyUnicode_InternFromString(name);
    if (key == nullptr) throw py::error_already_set();
    interned->emplace(name, key);
  }
  PyObject* v = PyObject_GetAttr(obj.ptr(), key);
  if (v == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(v);
}

inline double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The request's metadata when it is a non-empty dictionary, else a new empty one.
inline py::dict Metadata(py::handle request) {
  py::object md = request.attr("metadata");
  if (PyDict_Check(md.ptr()) && PyDict_GET_SIZE(md.ptr()) > 0) return py::reinterpret_borrow<py::dict>(md);
  if (md.is_none() || !PyObject_IsTrue(md.ptr())) return py::dict();
  return py::dict(md);
}

// The value under `key` of a dictionary, or null.
inline py::object DictGet(const py::dict& d, const char* key) {
  PyObject* v = PyDict_GetItemString(d.ptr(), key);
  return v != nullptr ? py::reinterpret_borrow<py::object>(v) : py::object();
}

// str(error) of the exception `ep` stands for.
inline std::string ErrorText(std::exception_ptr ep) { return qo::py::Str(qo::py::ExceptionObject(ep)); }

inline py::object ErrorObject(std::exception_ptr ep) { return qo::py::ExceptionObject(ep); }

inline py::object Elapsed(double start) { return py::float_((MonotonicSeconds() - start) * 1000.0); }

// a + b for Python numbers.
inline py::object Add(py::handle a, py::handle b) {
  PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
  if (r == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(r);
}

}  // namespace qo::mod::runtime::agent::kit
