// quarlo.organization.policy.rules.team: TeamRule, the "team" single-rule evaluator.
#include "quarlo/organization/policy/rules/rule.hpp"

namespace qo::mod::organization::rules::team {
// Binds an evaluator through the shared template, with an empty struct as the tag; a rule object
// without an enabled attribute makes evaluate raise AttributeError.
struct TeamRule {};
}  // namespace qo::mod::organization::rules::team

namespace qo::modules {

void BindOrganizationPolicyRulesTeam(py::module_& m) {
  m.doc() = "TeamRule: the \"team\" single-rule evaluator.";
  qo::organization::BindRuleEvaluator<qo::mod::organization::rules::team::TeamRule>(
      m, "TeamRule", "team", "Reports whether a policy rule is in force (its enabled flag); named \"team\".");
}

}  // namespace qo::modules
