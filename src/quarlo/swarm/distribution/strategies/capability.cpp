// quarlo.swarm.distribution.strategies.capability: CapabilityStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmDistributionStrategiesCapability(py::module_& m) {
  namespace d = qo::mod::swarm::distribution;
  m.doc() = "CapabilityStrategy: a task distribution strategy.";
  d::BindDistributionStrategy(m, d::DistKind::kCapability, "CapabilityStrategy");
  m.attr("__all__") = py::list(py::make_tuple("CapabilityStrategy"));
}

}  // namespace qo::modules
