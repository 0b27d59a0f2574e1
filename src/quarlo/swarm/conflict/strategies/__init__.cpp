// quarlo.swarm.conflict.strategies: the seven built-in conflict strategy classes.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Assembles the package namespace by re-exporting one class from each of seven sibling modules.
// The same Python list goes through each ReExport call and is published as __all__ at the end.
void BindSwarmConflictStrategies(py::module_& m) {
  m.doc() = "The built-in conflict resolution strategies.";
  py::list all;
  // Each call pairs a dotted module name with the class name to take from it, both as plain
  // strings.
  qo::py::ReExport(m, all, "quarlo.swarm.conflict.strategies.priority", {"PriorityStrategy"});
  qo::py::ReExport(m, all, "quarlo.swarm.conflict.strategies.capability", {"CapabilityStrategy"});
  qo::py::ReExport(m, all, "quarlo.swarm.conflict.strategies.human", {"HumanStrategy"});
  qo::py::ReExport(m, all, "quarlo.swarm.conflict.strategies.policy", {"PolicyStrategy"});
  qo::py::ReExport(m, all, "quarlo.swarm.conflict.strategies.confidence", {"ConfidenceStrategy"});
  qo::py::ReExport(m, all, "quarlo.swarm.conflict.strategies.voting", {"VotingStrategy"});
  qo::py::ReExport(m, all, "quarlo.swarm.conflict.strategies.mediation", {"MediationStrategy"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
