#include "bridge/shim.hpp"

#include <pybind11/eval.h>

#include <string>

#include "bridge/convert.hpp"

namespace qo::py {
namespace shim_internal {

// kind: 0 plain call, 1 awaited call, 2 returns None. The probe and the body code are cached; the
// function object, its defaults and its annotations are new for each call of make().
const char* kShimSource = R"PY(
_FunctionType = type(lambda: None)
_probes = {}
_bodies = {}
_FUTURE = "from __future__ import annotations\n"


def _probe_code(params, text_annotations):
    key = (params, text_annotations)
    code = _probes.get(key)
    if code is None:
        src = (_FUTURE if text_annotations else "") + "def __quarlo_probe(" + params + "): pass\n"
        code = _probes[key] = compile(src, "<string>", "exec", dont_inherit=True)
    return code


def _body_code(probe, is_async, kind, by_name):
    npos, nposonly, nkw = probe.co_argcount, probe.co_posonlyargcount, probe.co_kwonlyargcount
    flags = probe.co_flags
    star, starstar = bool(flags & 0x04), bool(flags & 0x08)
    names = probe.co_varnames[:npos + nkw + star + starstar]
    key = (names, nposonly, npos, nkw, star, starstar, is_async, kind, by_name)
    code = _bodies.get(key)
    if code is not None:
        return code
    pos, kwonly = names[:npos], names[npos:npos + nkw]
    varargs = names[npos + nkw] if star else None
    varkw = names[npos + nkw + star] if starstar else None
    params = list(pos[:nposonly])
    if nposonly:
        params.append("/")
    params.extend(pos[nposonly:])
    if varargs is not None:
        params.append("*" + varargs)
    elif kwonly:
        params.append("*")
    params.extend(kwonly)
    if varkw is not None:
        params.append("**" + varkw)
    forward = list(pos)
    if varargs is not None:
        forward.append("*" + varargs)
    forward.extend(k + "=" + k if by_name else k for k in kwonly)
    if varkw is not None:
        forward.append("**" + varkw)
    call = "__quarlo_impl(" + ", ".join(forward) + ")"
    body = "None" if kind == 2 else ("await " + call if kind == 1 else call)
    src = (("async def " if is_async else "def ") + "__quarlo_shim(" + ", ".join(params) + "):\n"
           "    return " + body + "\n")
    ns = {}
    exec(compile(src, "<string>", "exec", dont_inherit=True), ns)
    code = _bodies[key] = ns["__quarlo_shim"].__code__
    return code


def make(impl, name, qualname, module, params, doc, is_async, kind, text_annotations, by_name, globals_):
    ns = {"__builtins__": __builtins__} if globals_ is None else dict(globals_)
    exec(_probe_code(params, text_annotations), ns)
    probe = ns.pop("__quarlo_probe")
    ns["__quarlo_impl"] = impl
    code = _body_code(probe.__code__, is_async, kind, by_name).replace(co_name=name, co_qualname=qualname)
    fn = _FunctionType(code, ns, name, probe.__defaults__)
    fn.__kwdefaults__ = probe.__kwdefaults__
    fn.__annotations__ = probe.__annotations__
    fn.__qualname__ = qualname
    fn.__module__ = module
    fn.__doc__ = doc
    return fn


def signature(params):
    import inspect
    ns = {"__builtins__": __builtins__}
    exec(_probe_code(params, True), ns)
    return inspect.signature(ns["__quarlo_probe"])
)PY";

struct Helpers {
  PyObject* make;
  PyObject* signature;
};

const Helpers& Get() {
  static const Helpers* h = [] {
    py::dict ns;
    ns["__builtins__"] = py::module_::import("builtins");
    py::exec(kShimSource, ns);
    return new Helpers{py::object(ns["make"]).release().ptr(), py::object(ns["signature"]).release().ptr()};
  }();
  return *h;
}

}  // namespace shim_internal

py::object MakeShim(py::handle impl, const char* name, const char* qualname, const char* module, const char* params,
                    py::handle doc, ShimForm form, py::handle globals) {
  int kind = 0;
  switch (form.body) {
    case ShimForm::Body::kCall: kind = 0; break;
    case ShimForm::Body::kAwait: kind = 1; break;
    case ShimForm::Body::kAbstract:
    case ShimForm::Body::kNone: kind = 2; break;
  }
  py::object fn = py::reinterpret_borrow<py::object>(shim_internal::Get().make)(
      impl ? impl : py::none(), name, qualname, module, params, doc ? doc : py::none(), form.is_async, kind,
      !form.eager_annotations, form.keywords_by_name, globals ? globals : py::none());
  if (form.body == ShimForm::Body::kAbstract) fn.attr("__isabstractmethod__") = true;
  return fn;
}

py::object DefShim(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc,
                   ShimForm form) {
  QualifiedName qn = NameIn(scope, name);
  py::object text = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
  py::object fn = MakeShim(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, text, form);
  py::setattr(scope, name, fn);
  return fn;
}

py::object ShimSignature(const char* params) {
  return py::reinterpret_borrow<py::object>(shim_internal::Get().signature)(params);
}

}  // namespace qo::py
