// quarlo.interfaces.infrastructure.health: `HealthCheck`, the published interface of a health check.
#include "quarlo/interfaces/abstract_table.hpp"

namespace qo::modules {

// Declares a single awaitable method, check, which takes nothing besides self. HealthStatus comes
// from the interfaces' models module, which itself passes on the class of
// quarlo.plugins.lifecycle, so both places name one and the same type.
void BindInterfacesInfrastructureHealth(py::module_& m) {
  m.doc() = "`HealthCheck`: the interface of a service's health check.";
  qo::py::ImportNames(m, "abc", {"ABC", "abstractmethod"});
  qo::py::ImportNames(m, "quarlo.interfaces.models", {"HealthStatus"});
  qo::mod::interfaces::DefineInterface(m, "HealthCheck", "Examines a service and reports its HealthStatus.",
                                       {{"check", "self", true, "The service's HealthStatus."}});
}

}  // namespace qo::modules
