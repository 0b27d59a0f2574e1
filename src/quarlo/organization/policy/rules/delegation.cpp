// quarlo.organization.policy.rules.delegation: DelegationRule, the "delegation" single-rule evaluator.
#include "quarlo/organization/policy/rules/rule.hpp"

namespace qo::mod::organization::rules::delegation {
// Publishes an evaluator whose behaviour comes wholly from BindRuleEvaluator: evaluate hands back
// the rule's enabled attribute as it is, without turning it into a bool, and the empty struct
// serves only as the template's tag.
struct DelegationRule {};
}  // namespace qo::mod::organization::rules::delegation

namespace qo::modules {

void BindOrganizationPolicyRulesDelegation(py::module_& m) {
  m.doc() = "DelegationRule: the \"delegation\" single-rule evaluator.";
  qo::organization::BindRuleEvaluator<qo::mod::organization::rules::delegation::DelegationRule>(
      m, "DelegationRule", "delegation", "Reports whether a policy rule is in force (its enabled flag); named \"delegation\".");
}

}  // namespace qo::modules
