// What the two built-in prompt validators share: their constant members, the pass and failure
// results, and registration with PromptValidator.
//
// Concurrency: event loop thread, GIL held.
#pragma once

#include "bridge/names.hpp"
#include "lib/prompt/text.hpp"
#include "quarlo/runtime/prompt/text_forms.hpp"

namespace qo::mod::runtime::prompt::validators::builtin {
namespace py = pybind11;
namespace text_forms = qo::mod::runtime::prompt::text_forms;

inline py::object ValidationResultClass() {
  py::handle cls = qo::py::Imported(qo::py::ImportName::kValidationResult);
  return py::reinterpret_borrow<py::object>(cls);
}

// ValidationResult(valid=True).
inline py::object Pass() { return ValidationResultClass()(py::arg("valid") = true); }

// ValidationResult(valid=False, error=..., error_code=..., coerced_values=...).
inline py::object Fail(py::object error, py::object code, py::object coerced) {
  return ValidationResultClass()(py::arg("valid") = false, py::arg("error") = error, py::arg("error_code") = code,
                                 py::arg("coerced_values") = coerced);
}

// The plain string value of self.severity, read at call time.
inline py::object SeverityValue(py::handle self) {
  static PyObject* severity = qo::py::Name("severity");
  static PyObject* value = qo::py::Name("value");
  py::object s = qo::py::Attr(self, severity);
  return text_forms::TextOf(qo::py::AttrOr(s, value, s));
}

// `name` (the given text) and `severity` (ERROR) as read-only properties.
template <class T>
void ValidatorConstants(py::class_<T>& cls, const char* name) {
  py::object n = py::str(name);
  py::object error = qo::py::Imported(qo::py::ImportName::kValidationSeverity).attr("ERROR");
  qo::py::DefPlainProperty(cls, "name", [n](py::handle) { return n; }, "The validator's identifier.");
  qo::py::DefPlainProperty(cls, "severity", [error](py::handle) { return error; }, "ValidationSeverity.ERROR.");
}

inline void RegisterValidator(py::handle cls) {
  qo::py::Imported(qo::py::ImportName::kPromptValidator).attr("register")(cls);
}

}  // namespace qo::mod::runtime::prompt::validators::builtin
