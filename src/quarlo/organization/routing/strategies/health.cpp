// quarlo.organization.routing.strategies.health: HealthStrategy.
#include "quarlo/organization/routing/strategies/base.hpp"

namespace qo::modules {

void BindOrganizationRoutingStrategiesHealth(py::module_& m) {
  m.doc() = "HealthStrategy: a score strategy of the capability router.";
  namespace r = qo::mod::organization::routing;
  r::BindScoreStrategy(m, r::ScoreKind::kHealth, "HealthStrategy");
  m.attr("__all__") = py::list(py::make_tuple("HealthStrategy"));
}

}  // namespace qo::modules
