// quarlo.swarm.distribution.strategies.priority: PriorityStrategy.
#include "quarlo/swarm/distribution/strategies/strategy.hpp"

namespace qo::modules {

// Registers the Python class PriorityStrategy by handing the kPriority kind to the shared strategy
// binder, where the candidate with the lowest priority number is selected.
void BindSwarmDistributionStrategiesPriority(py::module_& m) {
  namespace swarm_distribution = qo::mod::swarm::distribution;
  m.doc() = "PriorityStrategy: a task distribution strategy.";
  swarm_distribution::BindDistributionStrategy(m, swarm_distribution::DistKind::kPriority, "PriorityStrategy");
  m.attr("__all__") = py::list(py::make_tuple("PriorityStrategy"));
}

}  // namespace qo::modules
