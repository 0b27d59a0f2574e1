// quarlo.swarm.interfaces.policy: the PolicyManager interface: the swarm's policy rules per tenant.
// The records in the signatures are named only, so this module loads before the record module.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

void BindSwarmInterfacesPolicy(py::module_& m) {
  m.doc() = "The PolicyManager interface: the swarm's policy rules per tenant.";
  {
    py::object cls = qo::py::MakeAbstractClass(m, "PolicyManager", "The policy rules of each tenant and the decision whether an action is allowed.");
    qo::py::AbstractAsyncMethod(cls, "get_policies", "self, *, tenant=None", "Every rule of the tenant.");
    qo::py::AbstractAsyncMethod(cls, "evaluate", "self, rule_type, context, *, tenant=None", "True allows, false denies.");
    qo::py::AbstractAsyncMethod(cls, "add_rule", "self, rule, *, tenant=None", "Files the rule under its rule_id.");
    qo::py::AbstractAsyncMethod(cls, "remove_rule", "self, rule_id, *, tenant=None", "Removes the rule.");
    qo::py::FinishAbstractClass(cls);
  }
  m.attr("__all__") = py::list(py::make_tuple("PolicyManager"));
}

}  // namespace qo::modules
