// quarlo.organization.routing.strategies.cost: CostStrategy.
#include "quarlo/organization/routing/strategies/base.hpp"

namespace qo::modules {

void BindOrganizationRoutingStrategiesCost(py::module_& m) {
  m.doc() = "CostStrategy: a score strategy of the capability router.";
  namespace r = qo::mod::organization::routing;
  r::BindScoreStrategy(m, r::ScoreKind::kCost, "CostStrategy");
  m.attr("__all__") = py::list(py::make_tuple("CostStrategy"));
}

}  // namespace qo::modules
