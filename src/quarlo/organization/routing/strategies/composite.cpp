// quarlo.organization.routing.strategies.composite: CompositeRoutingStrategy.
#include "quarlo/organization/routing/strategies/base.hpp"

namespace qo::modules {

void BindOrganizationRoutingStrategiesComposite(py::module_& m) {
  m.doc() = "CompositeRoutingStrategy: a score strategy of the capability router.";
  namespace r = qo::mod::organization::routing;
  r::BindScoreStrategy(m, r::ScoreKind::kComposite, "CompositeRoutingStrategy");
  m.attr("__all__") = py::list(py::make_tuple("CompositeRoutingStrategy"));
}

}  // namespace qo::modules
