/*
 * Builds enums, functions and classes from C++ that look to Python's introspection like ones
 * written in Python. A block of embedded Python source is run once, on first use, into a dict kept
 * for the life of the process, and both function building and record signatures call helpers out
 * of that dict. DefFunction and DefClassMethod work out the qualified name from the scope, have
 * MakeFunction wrap the implementation, and then set the result on the scope.
 */
#include "quarlo/speech/support.hpp"

#include <pybind11/eval.h>

namespace qo::mod::speech::support {

namespace {

// make_function compiles an empty probe from `params` to learn the parameter names, then a real
// function that forwards them to the implementation. Keyword-only parameters are forwarded by
// position: "a, *, b=None" calls the implementation as (a, b), so it must take them in that order.
// Defaults and annotations are evaluated with only the builtins and the implementation in reach,
// so `bytes` works and a module's own class does not. set_record_signature builds a sample record
// with None for the required fields and reads the other defaults from it; a computed or non-plain
// default, such as a list, is shown as <factory>.
const char* kFunctionSource = R"PY(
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


def set_record_signature(cls, required, computed):
    import enum
    names = list(cls.__match_args__)
    probe = cls(*([None] * required))
    params = []
    for i, name in enumerate(names):
        if i < required:
            params.append(_inspect.Parameter(name, _inspect.Parameter.POSITIONAL_OR_KEYWORD))
            continue
        value = getattr(probe, name)
        plain = isinstance(value, (type(None), bool, int, float, str, enum.Enum))
        default = value if plain and name not in computed else _FACTORY
        params.append(_inspect.Parameter(name, _inspect.Parameter.POSITIONAL_OR_KEYWORD, default=default))
    cls.__signature__ = _inspect.Signature(params)
)PY";

py::dict& HelperNamespace() {
  static py::dict* ns = [] {
    // Allocated and never freed, so no Python reference is dropped by a static destructor after
    // the interpreter has shut down.
    auto* d = new py::dict();
    (*d)["__builtins__"] = py::module_::import("builtins");
    // The dict serves as the globals of the helpers, so they find _inspect, _FACTORY and
    // __builtins__ in it on later calls too; it has to outlive them.
    py::exec(kFunctionSource, *d);
    return d;
  }();
  return *ns;
}

// A borrowed reference, kept alive by the namespace dict.
py::handle MakeFunctionHelper() { return py::handle(PyDict_GetItemString(HelperNamespace().ptr(), "make_function")); }

}  // namespace

// Uses enum's functional form. The two kinds differ in str(): for a class Color with member RED of
// text "red", qualified_text gives "Color.RED" and the StrEnum gives "red"; both compare equal to
// "red". Two members with the same text become one, the second an alias of the first.
py::object MakeValueEnum(py::handle scope, const char* name,
                         std::initializer_list<std::pair<const char*, const char*>> members, bool qualified_text,
                         const char* doc) {
  py::list items;
  for (const auto& [member, text] : members) items.append(py::make_tuple(member, text));
  // Module and qualname are passed explicitly because enum would otherwise guess the module from
  // the calling Python frame, and pickling finds the class by these names.
  qo::py::QualifiedName qn = qo::py::NameIn(scope, name);
  py::object cls;
  if (qualified_text) {
    cls = qo::py::ImportAttr("enum", "Enum")(name, items, py::arg("module") = qn.module,
                                             py::arg("qualname") = qn.qualname,
                                             py::arg("type") = py::reinterpret_borrow<py::object>(
                                                 reinterpret_cast<PyObject*>(&PyUnicode_Type)));
  } else {
    cls = qo::py::ImportAttr("enum", "StrEnum")(name, items, py::arg("module") = qn.module,
                                                py::arg("qualname") = qn.qualname);
  }
  if (doc != nullptr) cls.attr("__doc__") = doc;
  py::setattr(scope, name, cls);
  return cls;
}

py::object MakeFunction(py::handle impl, const char* name, const char* qualname, const char* module,
                        const char* params, const char* doc) {
  return MakeFunctionHelper()(impl, name, qualname, module, params,
                              doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()));
}

void DefFunction(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc) {
  qo::py::QualifiedName qn = qo::py::NameIn(scope, name);
  py::setattr(scope, name, MakeFunction(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, doc));
}

void DefClassMethod(py::handle cls, const char* name, py::handle impl, const char* params, const char* doc) {
  qo::py::QualifiedName qn = qo::py::NameIn(cls, name);
  py::object fn = MakeFunction(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, doc);
  // Wrapped in classmethod, so the class arrives as the first argument and `params` must name it
  // first.
  py::setattr(cls, name, py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyClassMethod_Type))(fn));
}

py::object MakePlainClass(py::module_& m, const char* name, py::tuple bases, py::dict ns, const char* doc) {
  // `ns` shares the caller's dict, so these entries show up there and replace any of the same
  // name.
  ns["__module__"] = m.attr("__name__");
  ns["__qualname__"] = name;
  if (doc != nullptr) ns["__doc__"] = doc;
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object cls = type(name, bases, ns);
  m.attr(name) = cls;
  return cls;
}

// `required` counts the leading fields of __match_args__ without a default; the class must accept
// None for each of them, since a sample is constructed that way.
void SetRecordSignature(py::handle cls, int required, std::initializer_list<const char*> computed) {
  py::set names;
  for (const char* c : computed) names.add(py::str(c));
  HelperNamespace()["set_record_signature"](cls, required, names);
}

py::handle DateTimeClass() { return qo::py::ImportAttr("datetime", "datetime"); }

}  // namespace qo::mod::speech::support
