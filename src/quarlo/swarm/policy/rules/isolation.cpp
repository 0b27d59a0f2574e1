// quarlo.swarm.policy.rules.isolation: IsolationRule, the "isolation" swarm policy rule.
#include "quarlo/swarm/policy/rules/rule.hpp"

namespace qo::mod::swarm::rules::isolation {
// Exposes a rule that accepts every context through the shared BindAlwaysRule template; the struct
// is an empty tag, kept distinct because pybind11 refuses to register one C++ type twice in this
// way.
struct IsolationRule {};
}  // namespace qo::mod::swarm::rules::isolation

namespace qo::modules {

void BindSwarmPolicyRulesIsolation(py::module_& m) {
  m.doc() = "IsolationRule: the \"isolation\" swarm policy rule.";
  qo::mod::swarm::rules::BindAlwaysRule<qo::mod::swarm::rules::isolation::IsolationRule>(
      m, "IsolationRule", "isolation", "A swarm policy rule named \"isolation\" that holds for every context.");
}

}  // namespace qo::modules
