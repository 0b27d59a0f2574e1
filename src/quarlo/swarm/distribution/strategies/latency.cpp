// quarlo.swarm.distribution.strategies.latency: LatencyStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmDistributionStrategiesLatency(py::module_& m) {
  namespace d = qo::mod::swarm::distribution;
  m.doc() = "LatencyStrategy: a task distribution strategy.";
  d::BindDistributionStrategy(m, d::DistKind::kLatency, "LatencyStrategy");
  m.attr("__all__") = py::list(py::make_tuple("LatencyStrategy"));
}

}  // namespace qo::modules
