#include "bridge/convert.hpp"

namespace qo::py {

std::string Str(py::handle obj) {
  if (PyUnicode_CheckExact(obj.ptr())) return obj.cast<std::string>();
  return py::str(obj).cast<std::string>();
}

std::string Repr(py::handle obj) { return py::repr(obj).cast<std::string>(); }

std::string TypeName(py::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

}  // namespace qo::py
