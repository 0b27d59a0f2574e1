// quarlo.swarm.distribution.strategies.cost: CostStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

// Binds CostStrategy by passing kCost and the class name to BindDistributionStrategy, the same
// binder that the sibling strategy modules call.
void BindSwarmDistributionStrategiesCost(py::module_& m) {
  namespace swarm_distribution = qo::mod::swarm::distribution;
  m.doc() = "CostStrategy: a task distribution strategy.";
  swarm_distribution::BindDistributionStrategy(m, swarm_distribution::DistKind::kCost, "CostStrategy");
  m.attr("__all__") = py::list(py::make_tuple("CostStrategy"));
}

}  // namespace qo::modules
