// quarlo.errors.base: QuarloError, the root of the system's exceptions.
#include "quarlo/errors/base.hpp"

#include "bridge/names.hpp"
#include "bridge/validation.hpp"

namespace qo::mod::errors {

QO_ERROR_CLASS_ACCESSOR(QuarloErrorClass, kQuarloError)

void InitRoot(py::handle self, py::handle message, py::handle code, py::handle details) {
  py::setattr(self, "args", py::make_tuple(message));
  py::setattr(self, "message", message);
  py::setattr(self, "code", code);
  // An empty or missing details dict becomes a dict of the error's own; a non-empty one is shared
  // with the raiser on purpose.
  bool keep = !details.is_none() && qo::py::Truthy(details);
  py::setattr(self, "details", keep ? py::reinterpret_borrow<py::object>(details) : py::dict());
}

py::object DefineError(py::module_& m, const char* name, py::handle base, const char* doc) {
  return qo::py::DefineException(m, name, base, doc);
}

py::object MakeError(py::handle cls, const std::string& message, const std::string& code, py::object details) {
  return cls(py::arg("message") = message, py::arg("code") = code, py::arg("details") = details);
}

}  // namespace qo::mod::errors

namespace qo::modules {

void BindErrorsBase(py::module_& m) {
  m.doc() = "The root of quarlo's exceptions.";
  qo::mod::errors::DefineErrorWithInit(
      m, "QuarloError", PyExc_Exception,
      "Root of quarlo's exceptions.\n\n"
      "Holds `message` (also the error's text form), `code` (\"UNKNOWN_ERROR\" unless given) and\n"
      "`details` (a dict: a non-empty dict given is stored itself, otherwise a new empty one).",
      [](py::object self, py::object message, py::object code, py::object details) {
        qo::mod::errors::InitRoot(self, message, code, details);
      },
      py::arg("message"), py::arg("code") = qo::mod::errors::kUnknownError, py::arg("details") = py::none());
  // Pickling rebuilds the instance without running a family constructor (whose parameters differ
  // from its args) and restores message, code, details and any instance attributes as they were:
  // the error kit's form (DefineException).
  // The failure of validated records (a ValueError, not a QuarloError): one class for all of them.
  m.attr("ValidationError") = qo::py::ValidationErrorClass();
  m.attr("__all__") = py::list(py::make_tuple("QuarloError"));
}

}  // namespace qo::modules
