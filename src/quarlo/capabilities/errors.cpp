// quarlo.capabilities.errors: the capability error family. Each class declares its `code` as a
// class constant; the root hands the code of the instance's own class to QuarloError.
#include "quarlo/capabilities/entries.hpp"
#include "quarlo/errors/base.hpp"
#include "bridge/names.hpp"

namespace qo::mod::capabilities {

// Builds the Python exception classes for capability failures as one tree under QuarloError, and
// gives C++ code accessors for three of them. The bind function creates the family root first,
// then each subclass, and sets `code` on every class just after creating it. A constructor keeps
// its arguments as attributes, builds the message from them and hands it to InitFamily, which adds
// the code and calls the root's initialiser. The registry raises through the accessors and passes
// constructor arguments, not a finished message.
QO_ERROR_CLASS_ACCESSOR(CapabilityNotFoundErrorClass, kCapabilityNotFoundError)
QO_ERROR_CLASS_ACCESSOR(NoImplementationErrorClass, kNoImplementationError)
QO_ERROR_CLASS_ACCESSOR(CapabilityDisabledErrorClass, kCapabilityDisabledError)

}  // namespace qo::mod::capabilities

namespace qo::mod::capabilities::errors {
namespace py = pybind11;

// The root's initialisation: message as given, the code of the instance's class, no details.
void InitFamily(py::handle self, py::object message) {
  // Read from the type, not the instance, so normal class lookup applies: a subclass that sets no
  // `code` of its own reports the one it inherits.
  py::object code = py::type::handle_of(self).attr("code");
  qo::mod::errors::InitRoot(self, message, code, py::none());
}

std::string Text(py::handle v) { return qo::py::Str(v); }  // a lone surrogate shown escaped

}  // namespace qo::mod::capabilities::errors

namespace qo::modules {

void BindCapabilitiesErrors(py::module_& m) {
  namespace capabilities_errors = qo::mod::capabilities::errors;
  m.doc() = "Errors of the capability registry.";
  py::object root = py::reinterpret_borrow<py::object>(qo::py::Imported(qo::py::ImportName::kQuarloError));
  // Created before the others because each of them takes `family` as its base; `except
  // CapabilityError` therefore catches them all.
  py::object family = qo::mod::errors::DefineErrorWithInit(
      m, "CapabilityError", root, "Root of the capability errors; `code` is the class's own constant.",
      [](py::object self, py::object message) { capabilities_errors::InitFamily(self, message); }, py::arg("message"));
  family.attr("code") = "CAPABILITY_ERROR";
  py::object not_found = qo::mod::errors::DefineErrorWithInit(
      m, "CapabilityNotFoundError", family, "No capability is registered under the name.",
      [](py::object self, py::object name) {
        self.attr("capability_name") = name;
        // The attribute keeps the object as passed, while the message holds only its text:
        // "search" gives "Capability 'search' not found".
        capabilities_errors::InitFamily(self, py::str("Capability '" + capabilities_errors::Text(name) + "' not found"));
      },
      py::arg("capability_name"));
  not_found.attr("code") = "CAPABILITY_NOT_FOUND";
  py::object no_impl = qo::mod::errors::DefineErrorWithInit(
      m, "NoImplementationError", family,
      "A capability has no usable implementation; `attempted` names the entries that were not available.",
      [](py::object self, py::object name, py::object attempted) {
        self.attr("capability_name") = name;
        // None and any empty value are both replaced by a new list, so `attempted` can be iterated
        // without a None check. A non-empty argument is kept as the same object, not copied.
        bool keep = !attempted.is_none() && qo::py::Truthy(attempted);
        self.attr("attempted") = keep ? attempted : py::list();
        capabilities_errors::InitFamily(self, py::str("No implementation available for capability '" + capabilities_errors::Text(name) + "'"));
      },
      py::arg("capability_name"), py::arg("attempted") = py::none());
  no_impl.attr("code") = "NO_IMPLEMENTATION";
  py::object disabled = qo::mod::errors::DefineErrorWithInit(
      m, "CapabilityDisabledError", family, "The capability is registered but disabled.",
      [](py::object self, py::object name) {
        self.attr("capability_name") = name;
        capabilities_errors::InitFamily(self, py::str("Capability '" + capabilities_errors::Text(name) + "' is disabled"));
      },
      py::arg("capability_name"));
  disabled.attr("code") = "CAPABILITY_DISABLED";
  py::object strategy = qo::mod::errors::DefineErrorWithInit(
      m, "StrategyError", family, "A resolution strategy failed; the reason is part of the message.",
      [](py::object self, py::object name, py::object reason) {
        self.attr("strategy_name") = name;
        capabilities_errors::InitFamily(self, py::str("Strategy '" + capabilities_errors::Text(name) + "' failed: " + capabilities_errors::Text(reason)));
      },
      py::arg("strategy_name"), py::arg("reason"));
  strategy.attr("code") = "STRATEGY_ERROR";
  py::object contract = qo::mod::errors::DefineErrorWithInit(
      m, "ContractValidationError", family, "Input data broke a capability contract; `errors` lists the problems.",
      [](py::object self, py::object name, py::object errors) {
        self.attr("capability_name") = name;
        self.attr("errors") = errors;
        // str.join takes strings only, so a list with another kind of item raises TypeError here
        // instead of building this error. A bare string is joined by character: "ab" becomes "a,
        // b".
        py::object joined = py::str(", ").attr("join")(errors);
        capabilities_errors::InitFamily(self, py::str("Contract validation failed for '" + capabilities_errors::Text(name) + "': " + capabilities_errors::Text(joined)));
      },
      py::arg("capability_name"), py::arg("errors"));
  contract.attr("code") = "CONTRACT_VALIDATION_ERROR";
  // Makes the root reachable from this module too, but it is left out of `__all__`, so a star
  // import does not bring it in.
  m.attr("QuarloError") = root;
  m.attr("__all__") = py::list(py::make_tuple("CapabilityError", "CapabilityNotFoundError", "NoImplementationError",
                                              "CapabilityDisabledError", "StrategyError", "ContractValidationError"));
}

}  // namespace qo::modules
