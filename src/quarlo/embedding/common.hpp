// What the modules of quarlo.embedding share.
#pragma once

#include <pybind11/eval.h>

#include <string>

#include "bridge/bridge.hpp"

namespace qo::mod::embedding {
namespace py = pybind11;

// Python-level signatures for methods, constructors and module functions bound with pybind11: replaces
// scope.<name> (a class or a module) with
// a plain Python function whose parameters are `params` (Python syntax) and whose body calls the
// bound implementation, keyword-only parameters passed by keyword. inspect.signature then reads the
// parameters, and a call with missing or unknown arguments raises Python's own TypeError text.
//
// Concurrency: import time, GIL held.
inline void DefSignature(py::handle cls, const char* name, const char* params, py::dict globals = py::dict()) {
  static py::handle maker = [] {
    py::dict ns;
    py::exec(R"PY(
import ast as _ast

def _make(impl, name, params, qualname, module, doc, globals_):
    args = _ast.parse("def f(" + params + "): pass").body[0].args
    call = [a.arg for a in args.posonlyargs + args.args]
    if args.vararg:
        call.append("*" + args.vararg.arg)
    call += [k.arg + "=" + k.arg for k in args.kwonlyargs]
    if args.kwarg:
        call.append("**" + args.kwarg.arg)
    ns = dict(globals_)
    ns["_impl"] = impl
    exec("def " + name + "(" + params + "):\n    return _impl(" + ", ".join(call) + ")\n", ns)
    fn = ns[name]
    fn.__qualname__ = qualname
    fn.__module__ = module
    fn.__doc__ = doc
    return fn
)PY",
             ns);
    return py::object(ns["_make"]).release();
  }();
  py::object impl = py::reinterpret_borrow<py::object>(cls).attr("__dict__")[name];
  const bool module = PyModule_Check(cls.ptr());
  std::string qualname = module ? std::string(name) : py::cast<std::string>(cls.attr("__qualname__")) + "." + name;
  py::object doc = py::getattr(impl, "__doc__", py::none());
  if (!doc.is_none()) {
    // pybind11 puts its own signature lines first; keep the text after them.
    std::string text = py::cast<std::string>(doc);
    std::string head = std::string(name) + "(";
    while (text.rfind(head, 0) == 0) {
      size_t end = text.find('\n');
      text = end == std::string::npos ? std::string() : text.substr(end + 1);
      while (!text.empty() && text[0] == '\n') text.erase(0, 1);
    }
    doc = text.empty() ? py::object(py::none()) : py::object(py::str(text));
  }
  py::object owner = module ? cls.attr("__name__") : cls.attr("__module__");
  py::setattr(cls, name, maker(impl, name, params, qualname, owner, doc, globals));
}

}  // namespace qo::mod::embedding
