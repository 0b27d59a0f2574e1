// quarlo.organization.policy.types: PolicyEvaluation, the outcome of judging one policy rule.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::organization::policy::types {
namespace py = pybind11;
// Defines a four-field result record and exposes it to Python with a default for each field; it
// only carries values and does no judging itself.
struct PolicyEvaluation {
  std::string rule_id;
  // The default of true belongs to the Python binding below, not to this member, so C++ code that
  // builds a record must set it.
  bool passed;
  std::string reason;
  qo::py::CoercedLazyDict metadata;
};
}  // namespace qo::mod::organization::policy::types

namespace qo::modules {

void BindOrganizationPolicyTypes(py::module_& m) {
  using qo::mod::organization::policy::types::PolicyEvaluation;
  m.doc() = "PolicyEvaluation: The outcome of judging one policy rule.";
  qo::py::Record<PolicyEvaluation>(m, "PolicyEvaluation", "The outcome of judging one policy rule.")
      .untracked_while_atomic()
      .field("rule_id", &PolicyEvaluation::rule_id, std::string())
      .field("passed", &PolicyEvaluation::passed, true)
      .field("reason", &PolicyEvaluation::reason, std::string())
      .field("metadata", &PolicyEvaluation::metadata, qo::py::kNewDict);
}

}  // namespace qo::modules
