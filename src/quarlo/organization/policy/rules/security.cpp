// quarlo.organization.policy.rules.security: SecurityRule, the "security" single-rule evaluator.
#include "quarlo/organization/policy/rules/rule.hpp"

namespace qo::mod::organization::rules::security {
// Binds an evaluator through the shared template with an empty struct as its tag; its evaluate
// reads neither the rule's condition nor its action, only the enabled attribute.
struct SecurityRule {};
}  // namespace qo::mod::organization::rules::security

namespace qo::modules {

void BindOrganizationPolicyRulesSecurity(py::module_& m) {
  m.doc() = "SecurityRule: the \"security\" single-rule evaluator.";
  qo::organization::BindRuleEvaluator<qo::mod::organization::rules::security::SecurityRule>(
      m, "SecurityRule", "security", "Reports whether a policy rule is in force (its enabled flag); named \"security\".");
}

}  // namespace qo::modules
