// quarlo.organization.routing.strategies.capability_match: CapabilityMatchStrategy.
#include "quarlo/organization/routing/strategies/base.hpp"

namespace qo::modules {

void BindOrganizationRoutingStrategiesCapabilityMatch(py::module_& m) {
  m.doc() = "CapabilityMatchStrategy: a score strategy of the capability router.";
  namespace r = qo::mod::organization::routing;
  r::BindScoreStrategy(m, r::ScoreKind::kCapabilityMatch, "CapabilityMatchStrategy");
  m.attr("__all__") = py::list(py::make_tuple("CapabilityMatchStrategy"));
}

}  // namespace qo::modules
