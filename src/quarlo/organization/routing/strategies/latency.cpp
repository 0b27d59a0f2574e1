// quarlo.organization.routing.strategies.latency: LatencyStrategy.
#include "quarlo/organization/routing/strategies/base.hpp"

namespace qo::modules {

void BindOrganizationRoutingStrategiesLatency(py::module_& m) {
  m.doc() = "LatencyStrategy: a score strategy of the capability router.";
  namespace r = qo::mod::organization::routing;
  r::BindScoreStrategy(m, r::ScoreKind::kLatency, "LatencyStrategy");
  m.attr("__all__") = py::list(py::make_tuple("LatencyStrategy"));
}

}  // namespace qo::modules
