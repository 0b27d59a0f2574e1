// quarlo.swarm.policy.rules: the five swarm policy rule classes.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Brings five rule classes, each from its own submodule, together under one package and then
// declares them as its exports. Adding a rule class here takes two edits: an import line and an
// entry in the export list.
void BindSwarmPolicyRules(py::module_& m) {
  m.doc() = "The swarm policy rule classes.";
  qo::py::ImportNames(m, "quarlo.swarm.policy.rules.collaboration", {"CollaborationRule"});
  qo::py::ImportNames(m, "quarlo.swarm.policy.rules.communication", {"CommunicationRule"});
  qo::py::ImportNames(m, "quarlo.swarm.policy.rules.delegation", {"DelegationRule"});
  qo::py::ImportNames(m, "quarlo.swarm.policy.rules.isolation", {"IsolationRule"});
  qo::py::ImportNames(m, "quarlo.swarm.policy.rules.security", {"SecurityRule"});
  qo::py::SetExports(m, {"CollaborationRule", "CommunicationRule", "DelegationRule", "IsolationRule", "SecurityRule"});
}

}  // namespace qo::modules
