// quarlo.swarm.distribution.strategies.cost: CostStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmDistributionStrategiesCost(py::module_& m) {
  namespace d = qo::mod::swarm::distribution;
  m.doc() = "CostStrategy: a task distribution strategy.";
  d::BindDistributionStrategy(m, d::DistKind::kCost, "CostStrategy");
  m.attr("__all__") = py::list(py::make_tuple("CostStrategy"));
}

}  // namespace qo::modules
