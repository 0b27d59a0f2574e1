// quarlo.organization.policy.rules: the six single-rule evaluators.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the six evaluator classes from their own modules into the package, then sets the export
// list. Importing the package therefore loads all six modules. A further evaluator needs both an
// import line and an entry in the list.
void BindOrganizationPolicyRules(py::module_& m) {
  using qo::py::ImportNames;
  using qo::py::SetExports;
  m.doc() = "Single-rule evaluators: each reports whether a policy rule is in force.";
  ImportNames(m, "quarlo.organization.policy.rules.capability", {"CapabilityRule"});
  ImportNames(m, "quarlo.organization.policy.rules.delegation", {"DelegationRule"});
  ImportNames(m, "quarlo.organization.policy.rules.priority", {"PriorityRule"});
  ImportNames(m, "quarlo.organization.policy.rules.routing", {"RoutingRule"});
  ImportNames(m, "quarlo.organization.policy.rules.security", {"SecurityRule"});
  ImportNames(m, "quarlo.organization.policy.rules.team", {"TeamRule"});
  SetExports(m, {"CapabilityRule", "DelegationRule", "PriorityRule", "RoutingRule", "SecurityRule", "TeamRule"});
}

}  // namespace qo::modules
