// Small helpers the agent modules share: plain Python-visible functions and methods with real
// signatures, reads of request metadata, the monotonic clock and error texts.
//
// Concurrency: everything here needs the GIL except MonotonicSeconds.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

#include <pybind11/eval.h>

#include "bridge/bridge.hpp"

namespace qo::mod::runtime::agent::kit {
namespace py = pybind11;

inline py::dict& PlainMaker() {
  static py::dict* ns = [] {
    const char* source = R"PY(
import inspect as _inspect

def make_plain(impl, name, qualname, module, params, doc, abstract):
    ns = {"__quarlo_impl": impl, "__builtins__": __builtins__}
    exec("from __future__ import annotations\ndef __quarlo_probe(" + params + "): pass\n", ns)
    sig = _inspect.signature(ns.pop("__quarlo_probe"))
    def _fwd(p):
        if p.kind is p.VAR_POSITIONAL:
            return "*" + p.name
        if p.kind is p.VAR_KEYWORD:
            return "**" + p.name
        return p.name
    forward = ", ".join(_fwd(p) for p in sig.parameters.values())
    body = "return None" if abstract else "return __quarlo_impl(" + forward + ")"
    exec("from __future__ import annotations\ndef " + name + "(" + params + "):\n    " + body + "\n", ns)
    fn = ns[name]
    fn.__qualname__ = qualname
    fn.__module__ = module
    fn.__doc__ = doc
    if abstract:
        fn.__isabstractmethod__ = True
    return fn

def class_signature(params):
    ns = {"__builtins__": __builtins__}
    exec("from __future__ import annotations\ndef __quarlo_probe(" + params + "): pass\n", ns)
    return _inspect.signature(ns["__quarlo_probe"])
)PY";
    auto* d = new py::dict();
    (*d)["__builtins__"] = py::module_::import("builtins");
    py::exec(source, *d);
    return d;
  }();
  return *ns;
}

// `def name(params): return impl(<params by position>)` stored as scope.<name> (a method when scope
// is a class). With `abstract` the body returns None and the function is marked abstract.
inline py::object PlainFunction(py::handle scope, const char* name, py::handle impl, const char* params,
                                const char* doc, bool abstract = false) {
  qo::py::QualifiedName qn = qo::py::NameIn(scope, name);
  py::object fn = PlainMaker()["make_plain"](impl, name, qn.qualname, qn.module, params,
                                             doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()),
                                             abstract);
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
  py::setattr(cls, "__signature__", PlainMaker()["class_signature"](params_after_self));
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
