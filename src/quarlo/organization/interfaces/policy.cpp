// quarlo.organization.interfaces.policy: the OrganizationPolicyManager interface.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Defines the abstract Python class for the organization's policy decisions. It covers two things:
// a policy record that is read and replaced as a whole, and single rules that are added, removed
// by id and consulted by evaluate. The methods are all asynchronous, so callers await even a plain
// read.
void BindOrganizationInterfacesPolicy(py::module_& m) {
  m.doc() = "The OrganizationPolicyManager interface of the organization.";
  py::object cls = qo::py::MakeAbstractClass(m, "OrganizationPolicyManager", "Holds the organization's policies and rules and answers whether something is allowed.");
  qo::py::AbstractAsyncMethod(cls, "get_policies", "self", "The organization's policy record.");
  qo::py::AbstractAsyncMethod(cls, "update_policies", "self, policies", "Replaces the policy record.");
  qo::py::AbstractAsyncMethod(cls, "add_rule", "self, rule", "Adds a rule that evaluate consults.");
  qo::py::AbstractAsyncMethod(cls, "remove_rule", "self, rule_id", "Takes the rule with that id out of the rules evaluate consults.");
  qo::py::AbstractAsyncMethod(cls, "evaluate", "self, rule_type, context", "True when the rules of that type allow what context describes.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
