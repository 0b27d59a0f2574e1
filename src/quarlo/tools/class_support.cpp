/*
 * Calls a metaclass directly with a name, a base tuple and a namespace dict, as `type(name, bases,
 * ns)` does in Python, so the caller alone receives the class.
 */
#include "quarlo/tools/class_support.hpp"

namespace qo::tools {

py::object MakeTransientClass(const char* module, const char* name, py::tuple bases, const char* doc) {
  py::dict ns;
  ns["__module__"] = py::str(module);
  ns["__qualname__"] = py::str(name);
  ns["__doc__"] = doc != nullptr ? py::object(py::str(doc)) : py::object(py::none());
  PyObject* meta = bases.empty() ? reinterpret_cast<PyObject*>(&PyType_Type) : reinterpret_cast<PyObject*>(Py_TYPE(bases[0].ptr()));
  return py::reinterpret_borrow<py::object>(meta)(py::str(name), bases, ns);
}

}  // namespace qo::tools
