// quarlo.organization.routing.strategies.priority: PriorityStrategy.
#include "quarlo/organization/routing/strategies/base.hpp"

namespace qo::modules {

// Publishes the strategy that favors agents with a lower priority number; BindScoreStrategy builds
// the class, and only its name is exported.
void BindOrganizationRoutingStrategiesPriority(py::module_& m) {
  m.doc() = "PriorityStrategy: a score strategy of the capability router.";
  namespace organization_routing = qo::mod::organization::routing;
  organization_routing::BindScoreStrategy(m, organization_routing::ScoreKind::kPriority, "PriorityStrategy");
  m.attr("__all__") = py::list(py::make_tuple("PriorityStrategy"));
}

}  // namespace qo::modules
