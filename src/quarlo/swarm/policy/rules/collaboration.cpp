// quarlo.swarm.policy.rules.collaboration: CollaborationRule, the "collaboration" swarm policy rule.
#include "quarlo/swarm/policy/rules/rule.hpp"

namespace qo::mod::swarm::rules::collaboration {
// Supplies an empty struct as the C++ type that tells this rule apart from the others, and leaves
// the class's behaviour to the shared BindAlwaysRule template, which gets its names and docstring
// as arguments.
struct CollaborationRule {};
}  // namespace qo::mod::swarm::rules::collaboration

namespace qo::modules {

void BindSwarmPolicyRulesCollaboration(py::module_& m) {
  m.doc() = "CollaborationRule: the \"collaboration\" swarm policy rule.";
  qo::mod::swarm::rules::BindAlwaysRule<qo::mod::swarm::rules::collaboration::CollaborationRule>(
      m, "CollaborationRule", "collaboration", "A swarm policy rule named \"collaboration\" that holds for every context.");
}

}  // namespace qo::modules
