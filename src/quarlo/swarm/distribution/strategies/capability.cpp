// quarlo.swarm.distribution.strategies.capability: CapabilityStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

// Binds CapabilityStrategy through the shared BindDistributionStrategy, where kCapability tells it
// which of the distribution strategies this class stands for.
void BindSwarmDistributionStrategiesCapability(py::module_& m) {
  namespace swarm_distribution = qo::mod::swarm::distribution;
  m.doc() = "CapabilityStrategy: a task distribution strategy.";
  swarm_distribution::BindDistributionStrategy(m, swarm_distribution::DistKind::kCapability, "CapabilityStrategy");
  m.attr("__all__") = py::list(py::make_tuple("CapabilityStrategy"));
}

}  // namespace qo::modules
