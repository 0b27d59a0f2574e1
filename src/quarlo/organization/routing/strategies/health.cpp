// quarlo.organization.routing.strategies.health: HealthStrategy.
#include "quarlo/organization/routing/strategies/base.hpp"

namespace qo::modules {

// Publishes the strategy that passes an agent's health score through unchanged; BindScoreStrategy
// builds the class, and only its name is exported.
void BindOrganizationRoutingStrategiesHealth(py::module_& m) {
  m.doc() = "HealthStrategy: a score strategy of the capability router.";
  namespace organization_routing = qo::mod::organization::routing;
  organization_routing::BindScoreStrategy(m, organization_routing::ScoreKind::kHealth, "HealthStrategy");
  m.attr("__all__") = py::list(py::make_tuple("HealthStrategy"));
}

}  // namespace qo::modules
