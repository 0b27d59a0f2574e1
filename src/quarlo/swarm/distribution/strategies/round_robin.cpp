// quarlo.swarm.distribution.strategies.round_robin: RoundRobinStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

// Registers the Python class RoundRobinStrategy through the shared strategy binder; the
// kRoundRobin kind makes each instance use its own cursor of rotation positions between
// selections.
void BindSwarmDistributionStrategiesRoundRobin(py::module_& m) {
  namespace swarm_distribution = qo::mod::swarm::distribution;
  m.doc() = "RoundRobinStrategy: a task distribution strategy.";
  swarm_distribution::BindDistributionStrategy(m, swarm_distribution::DistKind::kRoundRobin, "RoundRobinStrategy");
  m.attr("__all__") = py::list(py::make_tuple("RoundRobinStrategy"));
}

}  // namespace qo::modules
