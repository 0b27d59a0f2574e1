// quarlo.swarm: the swarm's public surface, from the enumerations to the ready in-memory components
// and the swarm manager.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Fills the package module with names defined in its submodules, so callers can import them from
// quarlo.swarm without knowing where each one lives. Modules and names are plain strings that the
// C++ compiler cannot check: renaming or moving a class in a submodule means changing its entry
// here as well.
void BindSwarm(py::module_& m) {
  m.doc() = "Multi-organization swarms: vocabulary, errors, records, configuration, extensions and telemetry names.";
  // Passed through the ReExport calls below and published as __all__ at the end.
  py::list all;
  qo::py::ReExport(m, all, "quarlo.swarm.types.enums",
                   {"CollaborationStrategyType", "ConflictStrategyType", "ConsensusStrategyType",
                    "DistributionStrategyType", "MessageStatus", "MessageType", "OrganizationStatus", "SessionStatus",
                    "TaskStatus"});
  qo::py::ReExport(m, all, "quarlo.swarm.types.errors",
                   {"CollaborationError", "CommunicationError", "ConflictResolutionError", "ConsensusError",
                    "DistributionError", "SwarmCapacityError", "SwarmError", "OrganizationNotFoundError",
                    "SecurityViolationError", "SessionNotFoundError"});
  qo::py::ReExport(m, all, "quarlo.swarm.types.models",
                   {"CollaborationRequest", "CollaborationResult", "CollaborationSession", "Conflict",
                    "ConflictResolution", "Message", "MessageEnvelope", "SwarmRequest", "SwarmResult",
                    "OrganizationDescriptor", "PolicyRule", "Proposal", "SecurityContext", "Task", "TaskAssignment",
                    "Vote"});
  // From here on come the ready in-memory components, one class from each submodule. Most sit in a
  // module called in_memory, but the message queue is in queue_impl, so the path cannot be derived
  // from the class name.
  qo::py::ReExport(m, all, "quarlo.swarm.collaboration.in_memory", {"InMemoryCollaborationEngine"});
  qo::py::ReExport(m, all, "quarlo.swarm.communication.in_memory", {"InMemoryCommunicationRuntime"});
  qo::py::ReExport(m, all, "quarlo.swarm.communication.queue_impl", {"InMemoryMessageQueue"});
  qo::py::ReExport(m, all, "quarlo.swarm.consensus.in_memory", {"InMemoryConsensusEngine"});
  qo::py::ReExport(m, all, "quarlo.swarm.conflict.in_memory", {"InMemoryConflictResolver"});
  qo::py::ReExport(m, all, "quarlo.swarm.distribution.in_memory", {"InMemoryTaskDistributor"});
  qo::py::ReExport(m, all, "quarlo.swarm.session.in_memory", {"InMemorySessionManager"});
  qo::py::ReExport(m, all, "quarlo.swarm.policy.in_memory", {"InMemoryPolicyManager"});
  qo::py::ReExport(m, all, "quarlo.swarm.security.in_memory", {"InMemorySecurityManager"});
  qo::py::ReExport(m, all, "quarlo.swarm.registry.in_memory", {"InMemoryAgentOrganizationRegistry"});
  qo::py::ReExport(m, all, "quarlo.swarm.extensions.registry", {"OrganizationExtensionRegistry"});
  // The manager's two names come from separate modules: SwarmManager from manager and
  // InMemorySwarmManager from manager_impl.
  qo::py::ReExport(m, all, "quarlo.swarm.manager", {"SwarmManager"});
  qo::py::ReExport(m, all, "quarlo.swarm.manager_impl", {"InMemorySwarmManager"});
  qo::py::ReExport(m, all, "quarlo.swarm.config", {"SwarmConfig"});
  qo::py::ReExport(m, all, "quarlo.swarm.observability.tracing", {"SwarmTracing"});
  qo::py::ReExport(m, all, "quarlo.swarm.observability.events", {"SWARM_EVENTS"});
  qo::py::ReExport(m, all, "quarlo.swarm.observability.metrics", {"SWARM_METRICS"});
  // Extension interfaces come from extensions.interfaces, apart from the registry class
  // re-exported above from extensions.registry.
  qo::py::ReExport(m, all, "quarlo.swarm.extensions.interfaces",
                   {"CollaborationStrategyExtension", "CommunicationProtocolExtension", "ConflictStrategyExtension",
                    "ConsensusStrategyExtension", "DistributionStrategyExtension", "PolicyExtension"});
  // Star imports read this list, so a name that is set on the module but missing from it is not
  // picked up by them. A new public name belongs in a ReExport call above this line.
  m.attr("__all__") = all;
}

}  // namespace qo::modules
