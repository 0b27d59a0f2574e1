// quarlo.swarm.distribution.strategies.priority: PriorityStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmDistributionStrategiesPriority(py::module_& m) {
  namespace d = qo::mod::swarm::distribution;
  m.doc() = "PriorityStrategy: a task distribution strategy.";
  d::BindDistributionStrategy(m, d::DistKind::kPriority, "PriorityStrategy");
  m.attr("__all__") = py::list(py::make_tuple("PriorityStrategy"));
}

}  // namespace qo::modules
