#include "bridge/convert.hpp"

namespace qo::py {

std::string Str(py::handle obj) {
  py::object text = PyUnicode_CheckExact(obj.ptr()) ? py::reinterpret_borrow<py::object>(obj) : py::str(obj);
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) return {data, static_cast<std::size_t>(size)};
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
  PyErr_Clear();
  PyObject* escaped = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace");
  if (escaped == nullptr) throw py::error_already_set();
  py::bytes bytes = py::reinterpret_steal<py::bytes>(escaped);
  return {PyBytes_AS_STRING(escaped), static_cast<std::size_t>(PyBytes_GET_SIZE(escaped))};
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
