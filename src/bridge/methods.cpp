#include "bridge/methods.hpp"

#include <string>

#include <pybind11/eval.h>

#include "bridge/convert.hpp"

namespace qo::py {

void AddMethod(py::handle cls, PyMethodDef* def) {
  py::object descr = py::reinterpret_steal<py::object>(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), def));
  if (!descr) throw py::error_already_set();
  if (PyObject_SetAttrString(cls.ptr(), def->ml_name, descr.ptr()) < 0) throw py::error_already_set();
}

void AddGetSet(py::handle cls, PyGetSetDef* def) {
  py::object descr = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(cls.ptr()), def));
  if (!descr) throw py::error_already_set();
  if (PyObject_SetAttrString(cls.ptr(), def->name, descr.ptr()) < 0) throw py::error_already_set();
}

namespace {

const char* kImmediateShimSource = R"PY(
import inspect as _inspect

def make_immediate(impl, name, qualname, module, params, doc):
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
    src = ("from __future__ import annotations\n"
           "async def " + name + "(" + params + "):\n"
           "    return __quarlo_impl(" + forward + ")\n")
    exec(src, ns)
    fn = ns[name]
    fn.__qualname__ = qualname
    fn.__module__ = module
    fn.__doc__ = doc
    return fn
)PY";

py::handle MakeImmediate() {
  static PyObject* fn = [] {
    py::dict ns;
    ns["__builtins__"] = py::module_::import("builtins");
    py::exec(kImmediateShimSource, ns);
    return py::object(ns["make_immediate"]).release().ptr();
  }();
  return fn;
}

}  // namespace

void DefAsyncImmediate(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc) {
  QualifiedName q = NameIn(scope, name);
  py::object fn = MakeImmediate()(impl, name, q.qualname, q.module, params,
                                  doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()));
  py::setattr(scope, name, fn);
}

}  // namespace qo::py
