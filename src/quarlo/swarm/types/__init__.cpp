// quarlo.swarm.types: the swarm's enumerations, errors and records.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the enumerations, errors and records of three submodules under one package, so that
// callers can import them from a single place; it defines no type itself.
void BindSwarmTypes(py::module_& m) {
  m.doc() = "The swarm's enumerations, errors and records.";
  // These are the nine classes that the enums module lists in its own __all__; a new enumeration
  // has to be added in both places.
  qo::py::ImportNames(m, "quarlo.swarm.types.enums",
                      {"MessageType", "MessageStatus", "CollaborationStrategyType", "DistributionStrategyType",
                       "ConsensusStrategyType", "ConflictStrategyType", "SessionStatus", "OrganizationStatus",
                       "TaskStatus"});
  // SwarmError comes along with the nine classes derived from it, so callers can catch the whole
  // family through this package.
  qo::py::ImportNames(m, "quarlo.swarm.types.errors",
                      {"SwarmError", "OrganizationNotFoundError", "SessionNotFoundError", "CommunicationError",
                       "ConsensusError", "ConflictResolutionError", "DistributionError", "CollaborationError",
                       "SwarmCapacityError", "SecurityViolationError"});
  qo::py::ImportNames(m, "quarlo.swarm.types.models",
                      {"OrganizationDescriptor", "Task", "TaskAssignment", "Message", "MessageEnvelope",
                       "CollaborationRequest", "CollaborationResult", "CollaborationSession", "Proposal", "Vote",
                       "Conflict", "ConflictResolution", "PolicyRule", "OrganizationIdentity", "SecurityContext",
                       "SwarmRequest", "SwarmResult", "SwarmConfig"});
}

}  // namespace qo::modules
