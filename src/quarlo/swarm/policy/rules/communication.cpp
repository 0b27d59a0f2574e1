// quarlo.swarm.policy.rules.communication: CommunicationRule, the "communication" swarm policy rule.
#include "quarlo/swarm/policy/rules/rule.hpp"

namespace qo::mod::swarm::rules::communication {
// Pairs a field-less struct with the shared BindAlwaysRule template: the struct gives the rule a
// C++ type of its own, while the strings passed in the call carry what is particular to it.
struct CommunicationRule {};
}  // namespace qo::mod::swarm::rules::communication

namespace qo::modules {

void BindSwarmPolicyRulesCommunication(py::module_& m) {
  m.doc() = "CommunicationRule: the \"communication\" swarm policy rule.";
  qo::mod::swarm::rules::BindAlwaysRule<qo::mod::swarm::rules::communication::CommunicationRule>(
      m, "CommunicationRule", "communication", "A swarm policy rule named \"communication\" that holds for every context.");
}

}  // namespace qo::modules
