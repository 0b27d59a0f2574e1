// quarlo.swarm.distribution.strategies.latency: LatencyStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

// Binds LatencyStrategy by passing kLatency and the class name to the shared
// BindDistributionStrategy; no scoring is written in this module.
void BindSwarmDistributionStrategiesLatency(py::module_& m) {
  namespace swarm_distribution = qo::mod::swarm::distribution;
  m.doc() = "LatencyStrategy: a task distribution strategy.";
  swarm_distribution::BindDistributionStrategy(m, swarm_distribution::DistKind::kLatency, "LatencyStrategy");
  m.attr("__all__") = py::list(py::make_tuple("LatencyStrategy"));
}

}  // namespace qo::modules
