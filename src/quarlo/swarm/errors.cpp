// quarlo.swarm.errors: the swarm's exception family, the very classes of quarlo.swarm.types.errors.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Makes the swarm's exceptions available under a second module path by importing ten names from
// the types module, so an except clause catches the same class whichever path it was imported
// from.
void BindSwarmErrors(py::module_& m) {
  m.doc() = "The swarm's exception family (the classes of quarlo.swarm.types.errors).";
  qo::py::ImportNames(m, "quarlo.swarm.types.errors",
                      {"CollaborationError", "CommunicationError", "ConflictResolutionError", "ConsensusError",
                       "DistributionError", "SwarmCapacityError", "SwarmError", "OrganizationNotFoundError",
                       "SecurityViolationError", "SessionNotFoundError"});
  // Repeats the ten names imported above; a class added to one list belongs in the other too.
  qo::py::SetExports(m, {"CollaborationError", "CommunicationError", "ConflictResolutionError", "ConsensusError",
                         "DistributionError", "SwarmCapacityError", "SwarmError", "OrganizationNotFoundError",
                         "SecurityViolationError", "SessionNotFoundError"});
}

}  // namespace qo::modules
