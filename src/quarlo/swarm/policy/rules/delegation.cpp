// quarlo.swarm.policy.rules.delegation: DelegationRule, the "delegation" swarm policy rule.
#include "quarlo/swarm/policy/rules/rule.hpp"

namespace qo::mod::swarm::rules::delegation {
// Binds a rule whose evaluate returns True whatever context it gets; the empty struct carries no
// data and gives BindAlwaysRule a C++ type of its own, since pybind11 registers classes by type.
struct DelegationRule {};
}  // namespace qo::mod::swarm::rules::delegation

namespace qo::modules {

void BindSwarmPolicyRulesDelegation(py::module_& m) {
  m.doc() = "DelegationRule: the \"delegation\" swarm policy rule.";
  qo::mod::swarm::rules::BindAlwaysRule<qo::mod::swarm::rules::delegation::DelegationRule>(
      m, "DelegationRule", "delegation", "A swarm policy rule named \"delegation\" that holds for every context.");
}

}  // namespace qo::modules
