#include "bridge/convert.hpp"

namespace qo::py {

std::string Str(py::handle obj) {
  if (PyUnicode_CheckExact(obj.ptr())) return obj.cast<std::string>();
  return py::str(obj).cast<std::string>();
}

std::string Repr(py::handle obj) { return py::repr(obj).cast<std::string>(); }

std::string TypeName(py::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

QualifiedName NameIn(py::handle scope, const char* name) {
  if (PyType_Check(scope.ptr())) {
    return {py::cast<std::string>(scope.attr("__module__")),
            py::cast<std::string>(scope.attr("__qualname__")) + "." + name};
  }
  return {py::cast<std::string>(scope.attr("__name__")), name};
}

}  // namespace qo::py
