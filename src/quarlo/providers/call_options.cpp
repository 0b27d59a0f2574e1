#include "quarlo/providers/call_options.hpp"

#include <cfloat>
#include <climits>
#include <string>
#include <string_view>
#include <utility>

namespace qo::mod::providers::call_options {

void DefStatic(py::handle cls, const char* name, py::cpp_function fn) {
  py::setattr(cls, name, py::staticmethod(fn));
}

Forwarded SplitForwarded(const py::args& args, const py::kwargs& kwargs, size_t fixed) {
  Forwarded f;
  const size_t n = args.size();
  for (size_t i = 0; i < std::min(n, fixed); ++i) f.args.push_back(args[i]);
  if (n > fixed && PyDict_Check(args[fixed].ptr())) {
    f.options = py::reinterpret_borrow<py::dict>(args[fixed]);
  } else {
    f.options = py::dict();
  }
  for (auto item : kwargs) f.options[item.first] = item.second;
  return f;
}

py::object ModelFor(py::handle own, const py::dict& options) {
  PyObject* given = PyDict_GetItemWithError(options.ptr(), qo::py::Name("model"));
  if (given == nullptr && PyErr_Occurred()) throw py::error_already_set();
  if (given == nullptr || given == Py_None) return py::reinterpret_borrow<py::object>(own);
  if (!PyUnicode_Check(given)) {
    qo::py::RaiseBuiltin(PyExc_TypeError, "model must be a str naming the model (or None for the provider's own), not " +
                                              qo::py::TypeName(given) + " " + qo::py::Repr(given));
  }
  if (PyUnicode_GET_LENGTH(given) == 0) return py::reinterpret_borrow<py::object>(own);
  return py::reinterpret_borrow<py::object>(given);
}

void CheckGenerationOption(const char* name, py::handle value) {
  if (value.is_none()) return;
  const std::string_view option(name);
  if (option == "temperature") {
    qo::py::ReadRate(value, name, 0.0, DBL_MAX);
  } else if (option == "top_p") {
    qo::py::ReadRate(value, name, 0.0, 1.0);
  } else if (option == "frequency_penalty" || option == "presence_penalty") {
    qo::py::ReadRate(value, name, -DBL_MAX, DBL_MAX);
  } else if (option == "max_tokens" || option == "max_output_tokens" || option == "top_k") {
    // A count past 64 bits would go out as digits no vendor reads: refused, not cut to 2**63-1.
    if (qo::py::ReadCount(value, name, 1) == LLONG_MAX && qo::py::IntOf(value).not_equal(py::int_(LLONG_MAX))) {
      qo::py::RaiseBuiltin(PyExc_ValueError,
                           std::string(name) + " must be an int from 1 to 2**63-1, not " + qo::py::ShownRepr(value));
    }
  }
}

}  // namespace qo::mod::providers::call_options
