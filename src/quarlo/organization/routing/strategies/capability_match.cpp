// quarlo.organization.routing.strategies.capability_match: CapabilityMatchStrategy.
#include "quarlo/organization/routing/strategies/base.hpp"

namespace qo::modules {

void BindOrganizationRoutingStrategiesCapabilityMatch(py::module_& m) {
  m.doc() = "CapabilityMatchStrategy: a score strategy of the capability router.";
  namespace organization_routing = qo::mod::organization::routing;
  organization_routing::BindScoreStrategy(m, organization_routing::ScoreKind::kCapabilityMatch, "CapabilityMatchStrategy");
  m.attr("__all__") = py::list(py::make_tuple("CapabilityMatchStrategy"));
}

}  // namespace qo::modules
