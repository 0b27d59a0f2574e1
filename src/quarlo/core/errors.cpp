// quarlo.core.errors: service-resolution errors.
#include "quarlo/core/errors.hpp"
#include "bridge/names.hpp"

namespace qo::mod::core {

QO_ERROR_CLASS_ACCESSOR(ServiceNotFoundErrorClass, kServiceNotFoundError)
QO_ERROR_CLASS_ACCESSOR(CircularDependencyErrorClass, kCoreCircularDependencyError)
QO_ERROR_CLASS_ACCESSOR(DuplicateServiceErrorClass, kDuplicateServiceError)
QO_ERROR_CLASS_ACCESSOR(ScopeErrorClass, kCoreScopeError)

void RaiseServiceNotFound(const std::string& service) { qo::py::Raise(ServiceNotFoundErrorClass(), service); }
void RaiseCircularDependency(py::handle chain) { qo::py::Raise(CircularDependencyErrorClass(), chain); }
void RaiseDuplicateService(const std::string& service) { qo::py::Raise(DuplicateServiceErrorClass(), service); }
void RaiseScopeError(const std::string& message) { qo::py::Raise(ScopeErrorClass(), message); }

}  // namespace qo::mod::core

namespace qo::modules {

void BindCoreErrors(py::module_& m) {
  using qo::mod::errors::DefineErrorWithInit;
  using qo::mod::errors::Details;
  using qo::mod::errors::InitRoot;
  using qo::py::Str;
  m.doc() = "Errors of service registration and resolution.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  m.attr("QuarloError") = root;
  DefineErrorWithInit(
      m, "ServiceNotFoundError", root, "No service is registered under the name.",
      [](py::object self, py::object service) {
        InitRoot(self, py::str("Service '" + Str(service) + "' not found"), py::str("SERVICE_NOT_FOUND"),
                 Details("service", service));
      },
      py::arg("service"));
  DefineErrorWithInit(
      m, "CircularDependencyError", root, "A service was met again while it was still being built.",
      [](py::object self, py::object chain) {
        std::string text;
        bool first = true;
        for (py::handle name : chain) {
          if (!first) text += " -> ";
          text += Str(name);
          first = false;
        }
        InitRoot(self, py::str("Circular dependency detected: " + text), py::str("CIRCULAR_DEPENDENCY"),
                 Details("chain", chain));
      },
      py::arg("chain"));
  DefineErrorWithInit(
      m, "DuplicateServiceError", root, "A service or factory name is already registered.",
      [](py::object self, py::object service) {
        InitRoot(self, py::str("Service '" + Str(service) + "' is already registered"), py::str("DUPLICATE_SERVICE"),
                 Details("service", service));
      },
      py::arg("service"));
  DefineErrorWithInit(
      m, "ScopeError", root, "A scoped service was resolved without a scope.",
      [](py::object self, py::object message) { InitRoot(self, message, py::str("SCOPE_ERROR"), py::none()); },
      py::arg("message") = "Scoped service resolved outside scope");
  m.attr("__all__") = py::list(
      py::make_tuple("ServiceNotFoundError", "CircularDependencyError", "DuplicateServiceError", "ScopeError"));
}

}  // namespace qo::modules
