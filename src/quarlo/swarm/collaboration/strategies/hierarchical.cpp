// quarlo.swarm.collaboration.strategies.hierarchical: HierarchicalStrategy.
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::modules {

void BindSwarmCollaborationStrategiesHierarchical(py::module_& m) {
  namespace s = qo::mod::swarm::collaboration::strategies;
  m.doc() = "HierarchicalStrategy: a collaboration strategy.";
  s::BindCollaborationStrategy(m, s::CollabKind::kHierarchical, "HierarchicalStrategy");
  m.attr("__all__") = py::list(py::make_tuple("HierarchicalStrategy"));
}

}  // namespace qo::modules
