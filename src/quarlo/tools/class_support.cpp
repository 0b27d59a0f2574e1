#include "quarlo/tools/class_support.hpp"

#include <pybind11/eval.h>

namespace qo::tools {
namespace {

const char* kAbstractTemplates = R"PY(
def _abstract(self, *args, **kwargs):
    return None

async def _abstract_async(self, *args, **kwargs):
    return None
)PY";

struct Templates {
  PyObject* sync_fn;
  PyObject* async_fn;
};

const Templates& GetTemplates() {
  static Templates* t = [] {
    py::dict ns;
    ns["__builtins__"] = py::module_::import("builtins");
    py::exec(kAbstractTemplates, ns);
    auto* made = new Templates{py::object(ns["_abstract"]).release().ptr(), py::object(ns["_abstract_async"]).release().ptr()};
    return made;
  }();
  return *t;
}

// A new function object with the template's code under `name`, marked abstract.
py::object AbstractFunction(PyObject* tmpl, const char* module, const std::string& qualname, const char* name) {
  py::handle function_type = qo::py::ImportAttr("types", "FunctionType");
  py::object t = py::reinterpret_borrow<py::object>(tmpl);
  py::object fn = function_type(t.attr("__code__"), t.attr("__globals__"), py::str(name));
  fn.attr("__qualname__") = py::str(qualname + "." + name);
  fn.attr("__module__") = py::str(module);
  return qo::py::ImportAttr("abc", "abstractmethod")(fn);
}

}  // namespace

py::object MakeClass(const char* module, const char* name, py::tuple bases, const char* doc,
                     const AbstractMembers& abstract) {
  const Templates& t = GetTemplates();
  py::dict ns;
  ns["__module__"] = py::str(module);
  ns["__qualname__"] = py::str(name);
  if (doc != nullptr) ns["__doc__"] = py::str(doc);
  py::handle property_type = reinterpret_cast<PyObject*>(&PyProperty_Type);
  for (const char* p : abstract.properties) {
    ns[p] = property_type(AbstractFunction(t.sync_fn, module, name, p));
  }
  for (const char* m : abstract.methods) ns[m] = AbstractFunction(t.sync_fn, module, name, m);
  for (const char* m : abstract.async_methods) ns[m] = AbstractFunction(t.async_fn, module, name, m);
  py::object meta = bases.empty() ? py::reinterpret_borrow<py::object>(qo::py::ImportAttr("abc", "ABCMeta"))
                                  : py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(bases[0].ptr())));
  if (bases.empty()) bases = py::make_tuple(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
  return meta(py::str(name), bases, ns);
}

void FinishClass(py::handle cls) {
  if (py::hasattr(cls, "__abstractmethods__")) qo::py::ImportAttr("abc", "update_abstractmethods")(cls);
}

py::object DeepCopyJson(py::handle value) {
  if (PyDict_Check(value.ptr())) {
    py::dict out;
    for (auto item : py::reinterpret_borrow<py::dict>(value)) out[item.first] = DeepCopyJson(item.second);
    return out;
  }
  if (PyList_Check(value.ptr())) {
    py::list out;
    for (auto item : py::reinterpret_borrow<py::list>(value)) out.append(DeepCopyJson(item));
    return out;
  }
  return py::reinterpret_borrow<py::object>(value);
}


std::string Utf8(py::handle text) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
  if (s != nullptr) return std::string(s, static_cast<size_t>(n));
  PyErr_Clear();
  py::object b = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
  if (!b) throw py::error_already_set();
  return std::string(py::reinterpret_borrow<py::bytes>(b));
}

std::string ErrorText(py::handle exc) { return py::str(exc).cast<std::string>(); }

}  // namespace qo::tools
