// quarlo.organization.policy.rules: the six single-rule evaluators.
#include "quarlo/organization/reexport.hpp"

namespace qo::modules {

void BindOrganizationPolicyRules(py::module_& m) {
  using namespace qo::organization;
  m.doc() = "Single-rule evaluators: each reports whether a policy rule is in force.";
  Import(m, "quarlo.organization.policy.rules.capability", {"CapabilityRule"});
  Import(m, "quarlo.organization.policy.rules.delegation", {"DelegationRule"});
  Import(m, "quarlo.organization.policy.rules.priority", {"PriorityRule"});
  Import(m, "quarlo.organization.policy.rules.routing", {"RoutingRule"});
  Import(m, "quarlo.organization.policy.rules.security", {"SecurityRule"});
  Import(m, "quarlo.organization.policy.rules.team", {"TeamRule"});
  ExportList(m, {"CapabilityRule", "DelegationRule", "PriorityRule", "RoutingRule", "SecurityRule", "TeamRule"});
}

}  // namespace qo::modules
