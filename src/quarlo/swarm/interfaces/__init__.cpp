// quarlo.swarm.interfaces: the nine abstract swarm component interfaces.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Collects the nine component interfaces under one package name. Each comes from its own
// submodule, and importing this package therefore loads all nine; nothing is defined here.
void BindSwarmInterfaces(py::module_& m) {
  m.doc() = "The abstract interfaces of the swarm's components.";
  qo::py::ImportNames(m, "quarlo.swarm.interfaces.registry", {"AgentOrganizationRegistry"});
  qo::py::ImportNames(m, "quarlo.swarm.interfaces.communication", {"CommunicationRuntime"});
  qo::py::ImportNames(m, "quarlo.swarm.interfaces.collaboration", {"CollaborationEngine"});
  qo::py::ImportNames(m, "quarlo.swarm.interfaces.distribution", {"TaskDistributor"});
  qo::py::ImportNames(m, "quarlo.swarm.interfaces.consensus", {"ConsensusEngine"});
  qo::py::ImportNames(m, "quarlo.swarm.interfaces.conflict", {"ConflictResolver"});
  qo::py::ImportNames(m, "quarlo.swarm.interfaces.session", {"SessionManager"});
  qo::py::ImportNames(m, "quarlo.swarm.interfaces.policy", {"PolicyManager"});
  qo::py::ImportNames(m, "quarlo.swarm.interfaces.security", {"SecurityManager"});
  // Lists the nine imported names in import order. Shapes that sit beside an interface, such as
  // CollaborationStrategy, are not exported here and are reached through their submodule.
  qo::py::SetExports(m, {"AgentOrganizationRegistry", "CommunicationRuntime", "CollaborationEngine", "TaskDistributor", "ConsensusEngine", "ConflictResolver", "SessionManager", "PolicyManager", "SecurityManager"});
}

}  // namespace qo::modules
