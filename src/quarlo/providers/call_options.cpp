/*
 * Turns the loosely shaped arguments of the provider methods into what a request needs.
 * SplitForwarded separates a call's fixed arguments from its options, ModelFor picks the model out
 * of those options, and the body writers turn the finished value into JSON text. No state is kept
 * between calls; a bad value leaves as a Python exception.
 */
#include "quarlo/providers/call_options.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

namespace qo::mod::providers::call_options {

void DefStatic(py::handle cls, const char* name, py::cpp_function fn) {
  py::setattr(cls, name, py::staticmethod(fn));
}

// With fixed = 2, the arguments (self, messages, {"seed": 1}) and the keyword top_k=5 give args
// [self, messages] and options {"seed": 1, "top_k": 5}. Fewer than `fixed` arguments give a
// shorter vector, so callers index it only as far as the shim forwards.
Forwarded SplitForwarded(const py::args& args, const py::kwargs& kwargs, size_t fixed) {
  Forwarded f;
  const size_t n = args.size();
  for (size_t i = 0; i < std::min(n, fixed); ++i) f.args.push_back(args[i]);
  if (n > fixed && PyDict_Check(args[fixed].ptr())) {
    f.options = py::reinterpret_borrow<py::dict>(args[fixed]);
  } else {
    f.options = py::dict();
  }
  // A keyword replaces an entry of the same name that came in the dict.
  for (auto item : kwargs) f.options[item.first] = item.second;
  return f;
}

py::object ModelFor(py::handle own, const py::dict& options) {
  PyObject* given = PyDict_GetItemWithError(options.ptr(), qo::py::Name("model"));
  // A null result means either a missing key or a failed lookup; the pending Python error tells
  // them apart.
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
  // Every option goes out as the caller gave it, of any kind and range: the vendor reads it. A real
  // that JSON cannot write (NaN, an infinity) would make the whole body unreadable, so it is refused.
  PyObject* v = value.ptr();
  if (!PyFloat_Check(v) || std::isfinite(PyFloat_AS_DOUBLE(v))) return;
  qo::py::RaiseBuiltin(PyExc_ValueError, std::string(name) +
                                             " must be finite (a request body holds no NaN or infinity), not " +
                                             qo::py::ShownRepr(value));
}

void WriteBody(std::string& out, py::handle value, const char* part) {
  qo::py::WriteJson(out, value, {.request_body = part});
}

std::string BodyText(py::handle body) {
  std::string out;
  out.reserve(256);
  WriteBody(out, body, "");
  return out;
}

}  // namespace qo::mod::providers::call_options
