// quarlo.organization.routing.strategies.latency: LatencyStrategy.
#include "quarlo/organization/routing/strategies/base.hpp"

namespace qo::modules {

// Publishes the strategy that favors agents with a lower average latency; BindScoreStrategy builds
// the class, and only its name is exported.
void BindOrganizationRoutingStrategiesLatency(py::module_& m) {
  m.doc() = "LatencyStrategy: a score strategy of the capability router.";
  namespace organization_routing = qo::mod::organization::routing;
  organization_routing::BindScoreStrategy(m, organization_routing::ScoreKind::kLatency, "LatencyStrategy");
  m.attr("__all__") = py::list(py::make_tuple("LatencyStrategy"));
}

}  // namespace qo::modules
