#include "quarlo/tools/class_support.hpp"

#include <utility>

namespace qo::tools {
py::object MakeClass(const char* module, const char* name, py::tuple bases, const char* doc) {
  // Not stored in the module: some classes are made per call (a decorated function's tool class).
  py::dict ns;
  ns["__module__"] = py::str(module);
  ns["__qualname__"] = py::str(name);
  ns["__doc__"] = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
  PyObject* meta = bases.empty() ? reinterpret_cast<PyObject*>(&PyType_Type) : reinterpret_cast<PyObject*>(Py_TYPE(bases[0].ptr()));
  return py::reinterpret_borrow<py::object>(meta)(py::str(name), bases, ns);
}

void FinishClass(py::handle cls) {
  if (qo::py::HasAttr(cls, "__abstractmethods__")) qo::py::FinishAbstractClass(cls);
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


std::string Utf8(py::handle text) { return qo::py::Utf8(text); }

std::string ErrorText(py::handle exc) { return py::str(exc).cast<std::string>(); }

}  // namespace qo::tools
