// quarlo.swarm.policy.rules.security: SecurityRule, the "security" swarm policy rule.
#include "quarlo/swarm/policy/rules/rule.hpp"

namespace qo::mod::swarm::rules::security {
struct SecurityRule {};
}  // namespace qo::mod::swarm::rules::security

namespace qo::modules {

void BindSwarmPolicyRulesSecurity(py::module_& m) {
  m.doc() = "SecurityRule: the \"security\" swarm policy rule.";
  qo::mod::swarm::rules::BindAlwaysRule<qo::mod::swarm::rules::security::SecurityRule>(
      m, "SecurityRule", "security", "A swarm policy rule named \"security\" that holds for every context.");
}

}  // namespace qo::modules
