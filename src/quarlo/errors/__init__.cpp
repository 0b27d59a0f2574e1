// quarlo.errors: the product's exception root and the provider error family.
//
// Only the classes the provider layer needs are defined here so far: QuarloError (message, code,
// details), ProviderError and ProviderNotFoundError. Their home modules are quarlo.errors.base and
// quarlo.errors.provider; this package re-exports them.
#include "bridge/bridge.hpp"
#include "quarlo/providers/support.hpp"

namespace qo::modules {

void BindErrors(py::module_& m) {
  m.doc() = "The product's exceptions.";
  py::module_ base = py::module_::import("quarlo.errors.base");
  py::module_ provider = py::module_::import("quarlo.errors.provider");
  m.attr("QuarloError") = base.attr("QuarloError");
  m.attr("ProviderError") = provider.attr("ProviderError");
  m.attr("ProviderNotFoundError") = provider.attr("ProviderNotFoundError");
}

void BindErrorsBase(py::module_& m) {
  m.doc() = "The root of the product's exceptions.";
  py::object cls = qo::py::DefineException(m, "QuarloError", PyExc_Exception,
                                           "Root of the product's exceptions: a message, a code and a details map.");
  support::DefMethod(
      cls, "__init__",
      [](py::object self, py::object message, py::object code, py::object details) {
        py::module_::import("builtins").attr("Exception").attr("__init__")(self, message);
        self.attr("message") = message;
        self.attr("code") = code;
        bool empty = details.is_none() || (PyDict_Check(details.ptr()) && PyDict_Size(details.ptr()) == 0);
        self.attr("details") = empty ? py::object(py::dict()) : details;
      },
      py::arg("message"), py::arg("code") = "UNKNOWN_ERROR", py::arg("details") = py::none());
}

void BindErrorsProvider(py::module_& m) {
  m.doc() = "Errors of the LLM providers.";
  py::object root = py::module_::import("quarlo.errors.base").attr("QuarloError");
  py::object provider_error = qo::py::DefineException(m, "ProviderError", root, "Root of the provider errors.");
  py::object not_found = qo::py::DefineException(m, "ProviderNotFoundError", provider_error,
                                                 "No provider is registered under the name asked for.");
  support::DefMethod(
      not_found, "__init__",
      [root](py::object self, py::object provider) {
        std::string message = "Provider '" + py::cast<std::string>(py::str(provider)) + "' not found";
        py::dict details;
        details["provider"] = provider;
        root.attr("__init__")(self, message, "PROVIDER_NOT_FOUND", details);
      },
      py::arg("provider"));
}

}  // namespace qo::modules
