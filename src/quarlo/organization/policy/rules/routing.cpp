// quarlo.organization.policy.rules.routing: RoutingRule, the "routing" single-rule evaluator.
#include "quarlo/organization/policy/rules/rule.hpp"

namespace qo::mod::organization::rules::routing {
// Binds an evaluator through the shared template, using an empty struct as its tag; instances
// carry no state, so any two of them give the same result for the same rule.
struct RoutingRule {};
}  // namespace qo::mod::organization::rules::routing

namespace qo::modules {

void BindOrganizationPolicyRulesRouting(py::module_& m) {
  m.doc() = "RoutingRule: the \"routing\" single-rule evaluator.";
  qo::organization::BindRuleEvaluator<qo::mod::organization::rules::routing::RoutingRule>(
      m, "RoutingRule", "routing", "Reports whether a policy rule is in force (its enabled flag); named \"routing\".");
}

}  // namespace qo::modules
