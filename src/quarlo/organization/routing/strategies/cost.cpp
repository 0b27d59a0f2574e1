// quarlo.organization.routing.strategies.cost: CostStrategy.
#include "quarlo/organization/routing/strategies/base.hpp"

namespace qo::modules {

// Publishes the strategy that favors agents with a lower cost per request; BindScoreStrategy
// builds the class, and only its name is exported.
void BindOrganizationRoutingStrategiesCost(py::module_& m) {
  m.doc() = "CostStrategy: a score strategy of the capability router.";
  namespace organization_routing = qo::mod::organization::routing;
  organization_routing::BindScoreStrategy(m, organization_routing::ScoreKind::kCost, "CostStrategy");
  m.attr("__all__") = py::list(py::make_tuple("CostStrategy"));
}

}  // namespace qo::modules
