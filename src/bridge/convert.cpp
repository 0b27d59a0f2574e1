#include "bridge/convert.hpp"

#include <cmath>

#include "bridge/names.hpp"
#include "bridge/refs.hpp"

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

Py_ssize_t IntTextDigitLimit() {
  return py::cast<Py_ssize_t>(Imported(ImportName::kSysGetIntMaxStrDigits)());
}

std::size_t DigitsPastTextLimit(py::handle obj) {
  if (!PyLong_Check(obj.ptr())) return 0;
  const Py_ssize_t limit = IntTextDigitLimit();
  if (limit <= 0) return 0;
  py::object magnitude = Steal(PyNumber_Absolute(obj.ptr()));
  const auto bits = py::cast<std::size_t>(magnitude.attr("bit_length")());
  if (bits < 2) return 0;
  // 2**(bits-1) <= |obj| < 2**bits: |obj| has the digits of 2**(bits-1), or one more.
  auto digits = static_cast<std::size_t>(std::floor(static_cast<double>(bits - 1) * std::log10(2.0))) + 1;
  if (digits + 1 <= static_cast<std::size_t>(limit)) return 0;
  py::object power = Steal(PyNumber_Power(py::int_(10).ptr(), py::int_(digits).ptr(), Py_None));
  if (!power) throw py::error_already_set();
  const int reaches = PyObject_RichCompareBool(magnitude.ptr(), power.ptr(), Py_GE);
  if (reaches < 0) throw py::error_already_set();
  if (reaches == 1) ++digits;
  return digits > static_cast<std::size_t>(limit) ? digits : 0;
}

std::string TypeName(py::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

QualifiedName NameIn(py::handle scope, const char* name) {
  if (PyType_Check(scope.ptr())) {
    return {py::cast<std::string>(scope.attr("__module__")),
            py::cast<std::string>(scope.attr("__qualname__")) + "." + name};
  }
  return {py::cast<std::string>(scope.attr("__name__")), name};
}

}  // namespace qo::py
