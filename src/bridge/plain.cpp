#include "bridge/plain.hpp"

#include <pybind11/eval.h>

#include <string>

#include "bridge/async.hpp"
#include "bridge/convert.hpp"
#include "bridge/imports.hpp"

namespace qo::py {

namespace plain_internal {

const char* kPlainSource = R"PY(
import ast as _ast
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


def make_abstract(name, qualname, module, params, doc):
    ns = {"__builtins__": __builtins__}
    exec("from __future__ import annotations\ndef " + name + "(" + params + "):\n    return None\n", ns)
    fn = ns[name]
    fn.__qualname__ = qualname
    fn.__module__ = module
    fn.__doc__ = doc
    fn.__isabstractmethod__ = True
    return fn


def class_signature(params):
    ns = {"__builtins__": __builtins__}
    exec("from __future__ import annotations\ndef __quarlo_probe(" + params + "): pass\n", ns)
    return _inspect.signature(ns["__quarlo_probe"])


def make_signature(impl, name, params, qualname, module, doc, globals_):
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


class _Factory:
    def __repr__(self):
        return "<factory>"


_FACTORY = _Factory()


def set_record_signature(cls, required, computed, enum_values):
    import enum
    plain_types = (type(None), bool, int, float, str, enum.Enum) if enum_values else (type(None), bool, int, float, str)
    names = list(cls.__match_args__)
    probe = cls(*([None] * required))
    params = []
    for i, name in enumerate(names):
        if i < required:
            params.append(_inspect.Parameter(name, _inspect.Parameter.POSITIONAL_OR_KEYWORD))
            continue
        value = getattr(probe, name)
        plain = isinstance(value, plain_types)
        default = value if plain and name not in computed else _FACTORY
        params.append(_inspect.Parameter(name, _inspect.Parameter.POSITIONAL_OR_KEYWORD, default=default))
    cls.__signature__ = _inspect.Signature(params)
)PY";

// The namespace holding the helper functions above, made once and kept for the process.
py::dict& Helpers() {
  static py::dict* ns = [] {
    auto* d = new py::dict();
    (*d)["__builtins__"] = py::module_::import("builtins");
    py::exec(kPlainSource, *d);
    return d;
  }();
  return *ns;
}

py::object Helper(const char* name) {
  PyObject* fn = PyDict_GetItemString(Helpers().ptr(), name);
  if (fn == nullptr) throw py::key_error(name);
  return py::reinterpret_borrow<py::object>(fn);
}

py::object DocOrNone(const char* doc) { return doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()); }

}  // namespace plain_internal

py::object MakeValueEnum(py::handle scope, const char* name,
                         std::initializer_list<std::pair<const char*, const char*>> members, bool qualified_text,
                         const char* doc) {
  py::list items;
  for (const auto& [member, text] : members) items.append(py::make_tuple(member, text));
  QualifiedName qn = NameIn(scope, name);
  py::object cls;
  if (qualified_text) {
    cls = ImportAttr("enum", "Enum")(name, items, py::arg("module") = qn.module, py::arg("qualname") = qn.qualname,
                                     py::arg("type") = py::reinterpret_borrow<py::object>(
                                         reinterpret_cast<PyObject*>(&PyUnicode_Type)));
  } else {
    cls = ImportAttr("enum", "StrEnum")(name, items, py::arg("module") = qn.module, py::arg("qualname") = qn.qualname);
  }
  if (doc != nullptr) cls.attr("__doc__") = doc;
  py::setattr(scope, name, cls);
  return cls;
}

py::object MakeEagerFunction(py::handle impl, const char* name, const char* qualname, const char* module,
                        const char* params, const char* doc) {
  return plain_internal::Helper("make_function")(impl, name, qualname, module, params,
                                                 plain_internal::DocOrNone(doc));
}

void DefEagerFunction(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc) {
  QualifiedName qn = NameIn(scope, name);
  py::setattr(scope, name, MakeEagerFunction(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, doc));
}

void DefEagerClassMethod(py::handle cls, const char* name, py::handle impl, const char* params, const char* doc) {
  QualifiedName qn = NameIn(cls, name);
  py::object fn = MakeEagerFunction(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, doc);
  py::setattr(cls, name, py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyClassMethod_Type))(fn));
}

py::object MakePlainFunction(py::handle impl, const char* name, const char* qualname, const char* module,
                             const char* params, const char* doc, bool abstract) {
  if (!abstract) return MakePlainShim(impl, name, qualname, module, params, doc);
  return plain_internal::Helper("make_abstract")(name, qualname, module, params, plain_internal::DocOrNone(doc));
}

py::object ClassSignature(const std::string& params) { return plain_internal::Helper("class_signature")(params); }

void DefSignature(py::handle scope, const char* name, const char* params, py::dict globals) {
  py::object impl = py::reinterpret_borrow<py::object>(scope).attr("__dict__")[name];
  const bool module = PyModule_Check(scope.ptr());
  std::string qualname = module ? std::string(name) : py::cast<std::string>(scope.attr("__qualname__")) + "." + name;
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
  py::object owner = module ? scope.attr("__name__") : scope.attr("__module__");
  py::setattr(scope, name, plain_internal::Helper("make_signature")(impl, name, params, qualname, owner, doc, globals));
}

py::object MakePlainClass(py::module_& m, const char* name, py::tuple bases, py::dict ns, const char* doc) {
  ns["__module__"] = m.attr("__name__");
  ns["__qualname__"] = name;
  if (doc != nullptr) ns["__doc__"] = doc;
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object cls = type(name, bases, ns);
  m.attr(name) = cls;
  return cls;
}

void SetRecordSignature(py::handle cls, int required, std::initializer_list<const char*> computed, EnumDefault enums) {
  py::set names;
  for (const char* c : computed) names.add(py::str(c));
  plain_internal::Helper("set_record_signature")(cls, required, names, enums == EnumDefault::kValue);
}

}  // namespace qo::py
