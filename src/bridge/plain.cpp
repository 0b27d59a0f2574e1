/*
 * Makes functions and classes backed by C++ present themselves as Python ones, with names, docs
 * and signatures. Function definitions fill a ShimForm and end in MakeShim, either for a new
 * attribute or, through ReplaceBound, in place of one pybind11 has already bound. Record classes
 * take another path: Python helpers, run once from the embedded source into a shared namespace,
 * attach a signature that is worked out when first read. Classes are made by calling a metaclass
 * with a prepared namespace.
 */
#include "bridge/plain.hpp"

#include <pybind11/eval.h>

#include <string>

#include "bridge/async.hpp"
#include "bridge/convert.hpp"
#include "bridge/imports.hpp"
#include "bridge/shim.hpp"
#include "bridge/signatures.hpp"

namespace qo::py {

namespace plain_internal {

// _FACTORY: the marker of a default made afresh (FactoryDefaultMarker), put in before this runs.
const char* kPlainSource = R"PY(
def _record_signature(cls, init, required, computed, enum_values):
    import enum
    import inspect as _inspect
    plain_types = (type(None), bool, int, float, str, enum.Enum) if enum_values else (type(None), bool, int, float, str)
    names = list(cls.__match_args__)
    # None in each required field, 0 in one that holds a number and refuses None (naming itself).
    placeholders = [None] * required
    while True:
        try:
            if init is None:
                probe = cls(*placeholders)
            else:
                # Past a construction check that would refuse the placeholders: the plain constructor.
                probe = cls.__new__(cls)
                init(probe, *placeholders)
            break
        except (TypeError, ValueError) as error:
            refused = [i for i, name in enumerate(names[:required])
                       if placeholders[i] is None and str(error).startswith(f"{cls.__name__}.{name} must be ")]
            if not refused:
                raise
            placeholders[refused[0]] = 0
    params = []
    for i, name in enumerate(names):
        if i < required:
            params.append(_inspect.Parameter(name, _inspect.Parameter.POSITIONAL_OR_KEYWORD))
            continue
        value = getattr(probe, name)
        plain = isinstance(value, plain_types)
        default = value if plain and name not in computed else _FACTORY
        params.append(_inspect.Parameter(name, _inspect.Parameter.POSITIONAL_OR_KEYWORD, default=default))
    return _inspect.Signature(params)


class _RecordSignature:
    "A record class's __signature__, made on first use: importing a module builds no probe instance."
    __slots__ = ("_cls", "_init", "_args", "_made")

    def __init__(self, cls, *args):
        self._cls = cls  # the class it was made for, also when read through a subclass
        self._init = None  # the constructor to build the probe with, when not the class's own
        self._args = args
        self._made = None

    def __get__(self, obj, cls=None):
        made = self._made
        if made is None:
            made = self._made = _record_signature(self._cls, self._init, *self._args)
        return made


def set_record_signature(cls, required, computed, enum_values):
    cls.__signature__ = _RecordSignature(cls, required, computed, enum_values)


def keep_plain_init(cls, init):
    sig = cls.__dict__.get("__signature__")
    if type(sig) is _RecordSignature and sig._cls is cls:
        sig._init = init
)PY";

// The namespace holding the helper functions above, made once and kept for the process.
py::dict& Helpers() {
  return *Once([] {
    auto d = std::make_unique<py::dict>();
    (*d)["__builtins__"] = py::module_::import("builtins");
    (*d)["_FACTORY"] = FactoryDefaultMarker();
    // The functions defined by the source keep this dict as their globals: that is where
    // _record_signature finds _FACTORY and set_record_signature finds _RecordSignature.
    py::exec(kPlainSource, *d);
    return d;
  });
}

py::object Helper(const char* name) {
  // The look-up gives a borrowed reference and null for a missing name, so the result is checked
  // and then given a reference of its own.
  PyObject* fn = PyDict_GetItemString(Helpers().ptr(), name);
  if (fn == nullptr) throw py::key_error(name);
  return py::reinterpret_borrow<py::object>(fn);
}

py::object DocOrNone(const char* doc) { return doc != nullptr ? py::object(py::str(doc)) : py::object(py::none()); }

}  // namespace plain_internal

py::object MakeEagerFunction(py::handle impl, const char* name, const char* qualname, const char* module,
                        const char* params, const char* doc) {
  ShimForm form;
  form.eager_annotations = true;
  return MakeShim(impl, name, qualname, module, params, plain_internal::DocOrNone(doc), form);
}

void DefEagerFunction(py::handle scope, const char* name, py::handle impl, const char* params, const char* doc) {
  // qn must outlive the call below, since the c_str() pointers point into it.
  QualifiedName qn = NameIn(scope, name);
  py::setattr(scope, name, MakeEagerFunction(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, doc));
}

void DefEagerClassMethod(py::handle cls, const char* name, py::handle impl, const char* params, const char* doc) {
  QualifiedName qn = NameIn(cls, name);
  py::object fn = MakeEagerFunction(impl, name, qn.qualname.c_str(), qn.module.c_str(), params, doc);
  // Wrapping the shim in classmethod makes look-up bind the class, not the instance, as its first
  // argument.
  py::setattr(cls, name, py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyClassMethod_Type))(fn));
}

void PythonInit(py::handle cls, const char* params_after_self, const char* doc) {
  // Must be read before DefFunction replaces the entry. A class's __dict__ is a mappingproxy, not
  // a real dict; indexing works because pybind11 goes through PyObject_GetItem, while PyDict_
  // calls on it would not. A class that merely inherits __init__ raises KeyError.
  py::object original = py::reinterpret_borrow<py::dict>(cls.attr("__dict__"))["__init__"];
  // "a, b=1" becomes "self, a, b=1", and an empty list becomes "self" with no trailing comma. The
  // class signature below leaves self out, as callers of the class do not pass it.
  std::string params = std::string("self") + (params_after_self[0] != '\0' ? ", " : "") + params_after_self;
  DefFunction(cls, "__init__", original, params.c_str(), doc);
  py::setattr(cls, "__signature__", ClassSignature(params_after_self));
}

py::object ClassSignature(const std::string& params) { return LazyClassSignature(params.c_str()); }

namespace internal {

// Has an effect only when the class's own __dict__ holds the signature object SetRecordSignature
// made for that very class, so it must come after that call. It must also come before the
// signature is first read, because the result is then cached. The probe is afterwards built with
// cls.__new__ and plain_init, which gets round a constructor check that would refuse the
// placeholder arguments.
void KeepPlainInitForSignature(py::handle cls, py::handle plain_init) {
  plain_internal::Helper("keep_plain_init")(cls, plain_init);
}

}  // namespace internal

namespace plain_internal {

// Replaces scope.<name>, a bound function, by a shim of `form` calling it.
void ReplaceBound(py::handle scope, const char* name, const char* params, py::handle globals, ShimForm form) {
  // Reads the scope's own entry, without binding it and without finding an inherited one; a
  // missing name raises KeyError.
  py::object impl = py::reinterpret_borrow<py::object>(scope).attr("__dict__")[name];
  // pybind11 stores a method inside an instancemethod wrapper; the shim is given the function
  // within.
  if (PyInstanceMethod_Check(impl.ptr())) {
    impl = py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(impl.ptr()));
  }
  const bool module = PyModule_Check(scope.ptr());
  std::string qualname = module ? std::string(name) : py::cast<std::string>(scope.attr("__qualname__")) + "." + name;
  py::object doc = py::getattr(impl, "__doc__", py::none());
  if (!doc.is_none()) {
    // pybind11 puts its own signature lines first; keep the text after them.
    std::string text = py::cast<std::string>(doc);
    std::string head = std::string(name) + "(";
    // Drops leading lines that start with the function's name and a parenthesis, with the blank
    // lines after them. For run, "run(x: int) -> int\n\nStarts it." leaves "Starts it."; a doc
    // that is nothing but signature lines ends up as None.
    while (text.rfind(head, 0) == 0) {
      size_t end = text.find('\n');
      text = end == std::string::npos ? std::string() : text.substr(end + 1);
      while (!text.empty() && text[0] == '\n') text.erase(0, 1);
    }
    doc = text.empty() ? py::object(py::none()) : py::object(py::str(text));
  }
  // A module gives its own __name__, whereas a class names the module it belongs to in __module__.
  std::string module_name = py::cast<std::string>(module ? scope.attr("__name__") : scope.attr("__module__"));
  py::setattr(scope, name, MakeShim(impl, name, qualname.c_str(), module_name.c_str(), params, doc, form, globals));
}

}  // namespace plain_internal

void DefSignature(py::handle scope, const char* name, const char* params, py::dict globals) {
  ShimForm form;
  form.eager_annotations = true;
  form.keywords_by_name = true;
  // Without globals of their own the shims share the bridge's (the builtins only).
  py::handle own = PyDict_GET_SIZE(globals.ptr()) > 0 ? py::handle(globals) : py::handle();
  plain_internal::ReplaceBound(scope, name, params, own, form);
}

// Differs from DefSignature in leaving keywords_by_name at its default and in always using the
// shared globals.
void DefPositionalSignature(py::handle scope, const char* name, const char* params) {
  ShimForm form;
  form.eager_annotations = true;
  plain_internal::ReplaceBound(scope, name, params, py::handle(), form);
}

py::object NewClass(py::handle module_name, const char* name, py::tuple bases, py::dict ns, const char* doc) {
  // These entries are written into the caller's own dict, replacing any of the same name. The
  // class gets a copy of it when made.
  ns["__module__"] = module_name;
  ns["__qualname__"] = py::str(name);
  ns["__doc__"] = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
  // The first base's metaclass is the one called, so a class derived from a pybind11 class is made
  // by pybind11's metaclass. Without bases it is type.
  PyObject* meta = bases.empty() ? reinterpret_cast<PyObject*>(&PyType_Type) : reinterpret_cast<PyObject*>(Py_TYPE(bases[0].ptr()));
  return py::reinterpret_borrow<py::object>(meta)(py::str(name), bases, ns);
}

py::object MakePlainClass(py::module_& m, const char* name, py::tuple bases, py::dict ns, const char* doc) {
  py::object cls = NewClass(m.attr("__name__"), name, std::move(bases), std::move(ns), doc);
  // The name set on the module matches __qualname__, so looking the class up by module and
  // qualified name finds it.
  m.attr(name) = cls;
  return cls;
}

// required counts the leading names of __match_args__ that have no default. With names a, b, c,
// required 1 and computed {c}, the probe is cls(None): a is shown without a default, b with the
// probe's value if that is plain, c with the factory marker. If the constructor refuses None with
// "<class>.a must be ", 0 is tried instead; any other refusal is raised. All this happens when the
// signature is read, so a failure shows up there and not here.
void SetRecordSignature(py::handle cls, int required, std::initializer_list<const char*> computed, EnumDefault enums) {
  py::set names;
  for (const char* c : computed) names.add(py::str(c));
  plain_internal::Helper("set_record_signature")(cls, required, names, enums == EnumDefault::kValue);
}

}  // namespace qo::py
