#include "bridge/shim.hpp"

#include <pybind11/eval.h>

#include <string>
#include <utility>
#include <vector>

#include "bridge/convert.hpp"
#include "bridge/names.hpp"
#include "bridge/shim_code.hpp"
#include "bridge/shim_params.hpp"
#include "bridge/values.hpp"

namespace qo::py {
namespace shim_internal {
namespace {

// Read only by the tests' agreement checks: the compiler's reading of a parameter list held against
// a function the bridge made from its own.
const char* kFullSource = R"PY(
import inspect as _inspect


def check(params, text_annotations, fn):
    # For tests: `fn`, made by the bridge from its own reading of `params`, has the parameters,
    # defaults (of the same types), annotations and signature of a function the compiler makes.
    ns = {}
    try:
        exec((_FUTURE if text_annotations else "") + "def f(" + params + "): pass\n", ns)
    except SyntaxError:
        return False
    want = ns["f"]
    c, w = fn.__code__, want.__code__
    n = w.co_argcount + w.co_kwonlyargcount + bool(w.co_flags & 4) + bool(w.co_flags & 8)
    if (c.co_varnames[:n], c.co_argcount, c.co_posonlyargcount, c.co_kwonlyargcount, c.co_flags & 12) != \
            (w.co_varnames[:n], w.co_argcount, w.co_posonlyargcount, w.co_kwonlyargcount, w.co_flags & 12):
        return False
    if fn.__defaults__ != want.__defaults__ or fn.__kwdefaults__ != want.__kwdefaults__:
        return False
    pairs = list(zip(fn.__defaults__ or (), want.__defaults__ or ()))
    pairs += [(v, want.__kwdefaults__[k]) for k, v in (fn.__kwdefaults__ or {}).items()]
    if not all(type(a) is type(b) for a, b in pairs):
        return False
    if list(fn.__annotations__.items()) != list(want.__annotations__.items()):
        return False
    if _inspect.signature(fn) != _inspect.signature(want):
        return False
    # A class's __signature__ with these parameters (see ShimSignature) must agree as well.
    return not text_annotations or _signature(params) == _inspect.signature(want)

)PY";

// The core namespace with the shims' own signatures in it as _signature, which its class_signature
// and the check call. Set once; two threads that find it not yet set each set the same function.
py::dict& SignatureNamespace() {
  Once([] {
    py::dict& d = Namespace();
    d["_signature"] = py::cpp_function([](py::str params) { return ShimSignature(std::string(params).c_str()); });
    return py::object(d);
  });
  return Namespace();
}

py::dict& FullNamespace() {
  // Run once into the core namespace; two threads that find it not yet run each run it, to the same
  // definitions.
  Once([] {
    py::dict& d = SignatureNamespace();
    py::exec(kFullSource, d);
    return py::object(d);
  });
  return Namespace();
}

// A name of an evaluated annotation looked up as a def statement's annotation looks it up: in the
// globals, then in their builtins (a module or a dict). Borrowed; null when missing, with an error
// set only when the lookup itself failed.
PyObject* LookUp(PyObject* name, PyObject* globals) {
  static PyObject* builtins_key = PyUnicode_InternFromString("__builtins__");
  if (builtins_key == nullptr) return nullptr;
  PyObject* value = PyDict_GetItemWithError(globals, name);
  if (value != nullptr || PyErr_Occurred()) return value;
  PyObject* builtins = PyDict_GetItemWithError(globals, builtins_key);
  if (builtins != nullptr && PyModule_Check(builtins)) builtins = PyModule_GetDict(builtins);
  if (builtins == nullptr || !PyDict_Check(builtins)) return nullptr;
  return PyDict_GetItemWithError(builtins, name);
}

// The value of an evaluated annotation (its members joined by `|`, left to right, as the def's
// expression is). Null with no error set when a name is missing or the `|` refuses: the caller then
// takes the compiler's road, which raises the def statement's own error.
PyObject* Evaluate(PyObject* members, PyObject* globals) {
  PyObject* result = nullptr;
  const Py_ssize_t n = PyTuple_GET_SIZE(members);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* member = PyTuple_GET_ITEM(members, i);
    PyObject* value = member == Py_None ? Py_None : LookUp(member, globals);
    if (value == nullptr) {
      Py_XDECREF(result);
      PyErr_Clear();
      return nullptr;
    }
    Py_INCREF(value);
    if (result == nullptr) {
      result = value;
      continue;
    }
    PyObject* joined = PyNumber_Or(result, value);
    Py_DECREF(result);
    Py_DECREF(value);
    if (joined == nullptr) {
      PyErr_Clear();
      return nullptr;
    }
    result = joined;
  }
  return result;
}

// A shim made from the bridge's reading of its parameter list; a null object when an evaluated
// annotation cannot be had without the compiler (see Evaluate).
py::object MakeFromShape(const Shape& s, py::handle impl, const char* name, const char* qualname, py::handle module,
                         py::handle doc, bool is_async, int kind, int by_name, py::handle globals) {
  py::dict& ns = Namespace();
  py::object function_globals;
  if (globals) {
    py::dict own = Steal<py::dict>(PyDict_Copy(globals.ptr()));
    if (PyDict_SetDefault(own.ptr(), py::str("__builtins__").ptr(), PyDict_GetItemString(ns.ptr(), "__builtins__")) ==
        nullptr) {
      throw py::error_already_set();
    }
    function_globals = own;
  } else {
    function_globals = Helper(ns, "_GLOBALS");
  }
  py::dict annotations;
  for (const auto& [key, value] : s.annotations) {
    if (s.evaluated) {
      PyObject* evaluated = Evaluate(value.ptr(), function_globals.ptr());
      if (evaluated == nullptr) return py::object();
      annotations[key] = py::reinterpret_steal<py::object>(evaluated);
    } else {
      annotations[key] = value;
    }
  }
  py::handle body(BodyCode(s, is_async, kind, by_name));
  std::vector<std::pair<py::object, py::object>> table;
  if (by_name & 1) {
    for (int i = 0; i < s.nkw; ++i) {
      table.emplace_back(py::str("__quarlo_k" + std::to_string(i)),
                         py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(s.names.ptr(), s.npos + i)));
    }
  }
  PyObject* consts_in = reinterpret_cast<PyCodeObject*>(body.ptr())->co_consts;  // borrowed
  const Py_ssize_t n = PyTuple_GET_SIZE(consts_in);
  py::tuple consts(n);
  for (Py_ssize_t i = 0; i < n; ++i) {
    consts[static_cast<std::size_t>(i)] = Swap(PyTuple_GET_ITEM(consts_in, i), impl, table);
  }
  py::str name_text(name), qualname_text(qualname);
  py::object code = Renamed(body, s.names, consts, name_text, qualname_text);
  py::object fn = Steal(PyFunction_New(code.ptr(), function_globals.ptr()));
  if (!fn) throw py::error_already_set();
  if (!s.defaults.is_none() && PyFunction_SetDefaults(fn.ptr(), s.defaults.ptr()) != 0) throw py::error_already_set();
  if (!s.kwdefaults.is_none()) {
    py::object kw = Steal(PyDict_Copy(s.kwdefaults.ptr()));
    if (!kw || PyFunction_SetKwDefaults(fn.ptr(), kw.ptr()) != 0) throw py::error_already_set();
  }
  if (!s.annotations.empty()) {
    if (PyFunction_SetAnnotations(fn.ptr(), annotations.ptr()) != 0) throw py::error_already_set();
  }
  // The function's __qualname__ is its code's co_qualname, set above.
  fn.attr("__module__") = module;
  fn.attr("__doc__") = doc;
  return fn;
}

int KindOf(ShimForm form) {
  switch (form.body) {
    case ShimForm::Body::kCall: return 0;
    case ShimForm::Body::kAwait: return 1;
    case ShimForm::Body::kAbstract:
    case ShimForm::Body::kNone: return 2;
  }
  return 0;
}

}  // namespace
}  // namespace shim_internal

py::object MakeShim(py::handle impl, const char* name, const char* qualname, const char* module, const char* params,
                    py::handle doc, ShimForm form, py::handle globals) {
  using namespace shim_internal;
  const int kind = KindOf(form);
  const bool text_annotations = !form.eager_annotations;
  // Two bits of how the arguments go on: keyword-only ones by name (1), **kwargs as one dict (2).
  const int by_name = (form.keywords_by_name ? 1 : 0) | (form.kwargs_as_dict ? 2 : 0);
  py::object module_name = module != nullptr ? py::object(py::str(module)) : py::object(py::none());
  py::handle impl_or_none = impl ? impl : py::handle(Py_None);
  py::handle doc_or_none = doc ? doc : py::handle(Py_None);
  py::object fn;
  if (const Shape* shape = ShapeOf(params, text_annotations)) {
    fn = MakeFromShape(*shape, impl_or_none, name, qualname, module_name, doc_or_none, form.is_async, kind, by_name,
                       globals);
  }
  if (!fn) {
    fn = Helper(Namespace(), "make_compiled")(impl_or_none, name, qualname, module_name, params, doc_or_none,
                                             form.is_async, kind, text_annotations, by_name,
                                             globals ? globals : py::handle(Py_None));
  }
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

py::object CheckShimParams(const char* params, bool text_annotations) {
  using namespace shim_internal;
  const Shape* shape = ShapeOf(params, text_annotations);
  if (shape == nullptr) return py::none();
  py::object fn = MakeFromShape(*shape, py::none(), "f", "f", py::none(), py::none(), false, 2, false, py::handle());
  if (!fn) return py::none();
  return Helper(FullNamespace(), "check")(params, text_annotations, fn);
}

py::object ShimDisagreements() {
  using namespace shim_internal;
  std::vector<std::pair<std::string, bool>> keys;
  for (const auto& [key, shape] : Shapes()) {
    if (shape != nullptr) keys.emplace_back(key.substr(0, key.size() - 1), key.back() == '\1');
  }
  py::list out;
  for (const auto& [params, text_annotations] : keys) {
    py::object agrees = CheckShimParams(params.c_str(), text_annotations);
    // None: an evaluated annotation that only the compiler's road can report (a missing name)
    if (!agrees.is(py::bool_(true)) && !agrees.is_none()) out.append(py::make_tuple(params, text_annotations));
  }
  return out;
}

py::object ShimSignature(const char* params) {
  // The signature of a shim with these parameters that returns None: the bridge's reading where
  // it reads the list, else the compiler's.
  ShimForm form;
  form.body = ShimForm::Body::kNone;
  py::object probe = MakeShim(py::none(), "__quarlo_probe", "__quarlo_probe", nullptr, params, py::none(), form);
  return Imported(ImportName::kInspectSignature)(probe);
}

py::object LazyClassSignature(const char* params) {
  return shim_internal::Helper(shim_internal::SignatureNamespace(), "class_signature")(params);
}

}  // namespace qo::py
