/*
 * Gives C++ callables the look of ordinary Python functions and builds classes from C++. A Python
 * helper source, run on first use in a namespace kept for the process, does the signature work.
 * Function and class method definitions both pass through Make, which takes the qualified name and
 * module from the scope and lets the helper compile a real def around the callable. Plain classes
 * skip the helpers and come straight from type().
 */
#include "quarlo/context/support.hpp"

#include <pybind11/eval.h>

namespace qo::mod::context::support {

namespace {

// make_function compiles the parameter text twice, first as a probe whose signature yields the
// forwarding list. For "self, *, a=1, **kw" that list is "self, a, **kw", so the implementation
// receives keyword-only arguments by position. set_record_signature builds a trial record with
// None for each required field, so the constructor must accept that.
const char* kHelperSource = R"PY(
import inspect as _inspect

def make_function(impl, name, qualname, module, params, doc):
    ns = {"__quarlo_impl": impl, "__builtins__": __builtins__}
    exec("def __quarlo_probe(" + params + "): pass\n", ns)
    sig = _inspect.signature(ns.pop("__quarlo_probe"))
    def _fwd(p):
        if p.kind is p.VAR_POSITIONAL:
            return "*" + p.name
        if p.kind is p.VAR_KEYWORD:
            return "**" + p.name
        return p.name
    forward = ", ".join(_fwd(p) for p in sig.parameters.values())
    exec("def " + name + "(" + params + "):\n    return __quarlo_impl(" + forward + ")\n", ns)
    fn = ns[name]
    fn.__qualname__ = qualname
    fn.__module__ = module
    fn.__doc__ = doc
    return fn


class _Factory:
    def __repr__(self):
        return "<factory>"


_FACTORY = _Factory()


def set_record_signature(cls, required):
    names = list(cls.__match_args__)
    probe = cls(*([None] * required))
    params = []
    for i, name in enumerate(names):
        if i < required:
            params.append(_inspect.Parameter(name, _inspect.Parameter.POSITIONAL_OR_KEYWORD))
            continue
        value = getattr(probe, name)
        plain = isinstance(value, (type(None), bool, int, float, str))
        params.append(_inspect.Parameter(name, _inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                         default=value if plain else _FACTORY))
    cls.__signature__ = _inspect.Signature(params)
)PY";

py::dict& Helpers() {
  // Allocated and never freed, so no Python reference is dropped during static destruction, after
  // the interpreter may be gone. If the source raises, the static stays unset and the next call
  // tries again.
  static py::dict* ns = [] {
    auto* d = new py::dict();
    (*d)["__builtins__"] = py::module_::import("builtins");
    py::exec(kHelperSource, *d);
    return d;
  }();
  return *ns;
}

py::object Make(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc) {
  qo::py::QualifiedName qn = qo::py::NameIn(scope, name);
  return Helpers()["make_function"](impl, name, qn.qualname, qn.module, params,
                                    doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()));
}

}  // namespace

void DefFunction(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc) {
  py::setattr(scope, name, Make(scope, name, impl, params, doc));
}

void DefClassMethod(py::handle cls, const char* name, py::handle impl, const char* params, const char* doc) {
  py::object fn = Make(cls, name, impl, params, doc);
  // The wrapping comes last because Make sets the name, module and doc on the plain function. The
  // parameter text must therefore begin with the class parameter.
  py::setattr(cls, name, py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyClassMethod_Type))(fn));
}

py::object MakePlainClass(py::module_& m, const char* name, py::tuple bases, py::dict ns, const char* doc) {
  // ns refers to the caller's own dictionary, so these keys appear there too; type() then copies
  // it into the class.
  ns["__module__"] = m.attr("__name__");
  ns["__qualname__"] = name;
  if (doc != nullptr) ns["__doc__"] = doc;
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object cls = type(name, bases, ns);
  m.attr(name) = cls;
  return cls;
}

// `required` counts the leading __match_args__ fields shown without a default.
void SetRecordSignature(py::handle cls, int required) { Helpers()["set_record_signature"](cls, required); }

}  // namespace qo::mod::context::support
