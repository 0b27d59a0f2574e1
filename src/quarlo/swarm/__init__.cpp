// quarlo.swarm: the swarm's public surface. The in-memory components and the swarm manager join the
// export list as they land.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindSwarm(py::module_& m) {
  m.doc() = "Multi-organization swarms: vocabulary, errors, records, configuration, extensions and telemetry names.";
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
  qo::py::ReExport(m, all, "quarlo.swarm.distribution.in_memory", {"InMemoryTaskDistributor"});
  qo::py::ReExport(m, all, "quarlo.swarm.registry.in_memory", {"InMemoryAgentOrganizationRegistry"});
  qo::py::ReExport(m, all, "quarlo.swarm.communication", {"InMemoryCommunicationRuntime", "InMemoryMessageQueue"});
  qo::py::ReExport(m, all, "quarlo.swarm.extensions.registry", {"OrganizationExtensionRegistry"});
  qo::py::ReExport(m, all, "quarlo.swarm.config", {"SwarmConfig"});
  qo::py::ReExport(m, all, "quarlo.swarm.observability.tracing", {"SwarmTracing"});
  qo::py::ReExport(m, all, "quarlo.swarm.observability.events", {"SWARM_EVENTS"});
  qo::py::ReExport(m, all, "quarlo.swarm.observability.metrics", {"SWARM_METRICS"});
  qo::py::ReExport(m, all, "quarlo.swarm.extensions.interfaces",
                   {"CollaborationStrategyExtension", "CommunicationProtocolExtension", "ConflictStrategyExtension",
                    "ConsensusStrategyExtension", "DistributionStrategyExtension", "PolicyExtension"});
  m.attr("__all__") = all;
}

}  // namespace qo::modules
