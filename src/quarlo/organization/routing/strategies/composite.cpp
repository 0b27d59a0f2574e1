// quarlo.organization.routing.strategies.composite: CompositeRoutingStrategy.
#include "quarlo/organization/routing/strategies/base.hpp"

namespace qo::modules {

// Publishes the strategy that averages the scores of its member strategies; BindScoreStrategy
// builds the class with its member list, and only its name is exported.
void BindOrganizationRoutingStrategiesComposite(py::module_& m) {
  m.doc() = "CompositeRoutingStrategy: a score strategy of the capability router.";
  namespace organization_routing = qo::mod::organization::routing;
  organization_routing::BindScoreStrategy(m, organization_routing::ScoreKind::kComposite, "CompositeRoutingStrategy");
  m.attr("__all__") = py::list(py::make_tuple("CompositeRoutingStrategy"));
}

}  // namespace qo::modules
