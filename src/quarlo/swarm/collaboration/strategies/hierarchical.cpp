// quarlo.swarm.collaboration.strategies.hierarchical: HierarchicalStrategy.
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::modules {

// Binds the strategy that runs participants level by level. The kind passed to the shared binder
// selects the coroutine that `execute` starts, and this module adds only names.
void BindSwarmCollaborationStrategiesHierarchical(py::module_& m) {
  namespace collaboration_strategies = qo::mod::swarm::collaboration::strategies;
  m.doc() = "HierarchicalStrategy: a collaboration strategy.";
  collaboration_strategies::BindCollaborationStrategy(m, collaboration_strategies::CollabKind::kHierarchical, "HierarchicalStrategy");
  m.attr("__all__") = py::list(py::make_tuple("HierarchicalStrategy"));
}

}  // namespace qo::modules
