// quarlo.organization.policy.rules.priority: PriorityRule, the "priority" single-rule evaluator.
#include "quarlo/organization/policy/rules/rule.hpp"

namespace qo::mod::organization::rules::priority {
// Binds an evaluator through the shared template with an empty tag type; despite the class name, a
// rule's priority is not read, only its enabled attribute.
struct PriorityRule {};
}  // namespace qo::mod::organization::rules::priority

namespace qo::modules {

void BindOrganizationPolicyRulesPriority(py::module_& m) {
  m.doc() = "PriorityRule: the \"priority\" single-rule evaluator.";
  qo::organization::BindRuleEvaluator<qo::mod::organization::rules::priority::PriorityRule>(
      m, "PriorityRule", "priority", "Reports whether a policy rule is in force (its enabled flag); named \"priority\".");
}

}  // namespace qo::modules
