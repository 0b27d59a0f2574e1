// quarlo.swarm.policy.types: PolicyEvaluation, the record of one rule's verdict.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::swarm::policy_types {
namespace py = pybind11;
// The metadata dict is made on first read; a record of texts alone stays out of the cyclic
// collector.
struct PolicyEvaluation {
  py::object rule_id, passed, reason;
  qo::py::LazyDict metadata;
};
}  // namespace qo::mod::swarm::policy_types

namespace qo::modules {

void BindSwarmPolicyTypes(py::module_& m) {
  using qo::mod::swarm::policy_types::PolicyEvaluation;
  m.doc() = "PolicyEvaluation: the verdict of one policy rule.";
  qo::py::Record<PolicyEvaluation>(m, "PolicyEvaluation", "The verdict of one policy rule: its id, whether it passed, why.")
      .field("rule_id", &PolicyEvaluation::rule_id, qo::py::Factory([] { return py::object(py::str("")); }))
      .field("passed", &PolicyEvaluation::passed, qo::py::Factory([] { return py::object(py::bool_(true)); }))
      .field("reason", &PolicyEvaluation::reason, qo::py::Factory([] { return py::object(py::str("")); }))
      .field("metadata", &PolicyEvaluation::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  m.attr("__all__") = py::list(py::make_tuple("PolicyEvaluation"));
}

}  // namespace qo::modules
