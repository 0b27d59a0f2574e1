// quarlo.organization.policy.rules.capability: CapabilityRule, the "capability" single-rule evaluator.
#include "quarlo/organization/policy/rules/rule.hpp"

namespace qo::mod::organization::rules::capability {
// Publishes one evaluator class by passing an empty tag type to the shared BindRuleEvaluator
// template; the tag holds no data and only gives pybind11 a C++ type distinct from the other
// evaluators' types.
struct CapabilityRule {};
}  // namespace qo::mod::organization::rules::capability

namespace qo::modules {

void BindOrganizationPolicyRulesCapability(py::module_& m) {
  m.doc() = "CapabilityRule: the \"capability\" single-rule evaluator.";
  qo::organization::BindRuleEvaluator<qo::mod::organization::rules::capability::CapabilityRule>(
      m, "CapabilityRule", "capability", "Reports whether a policy rule is in force (its enabled flag); named \"capability\".");
}

}  // namespace qo::modules
