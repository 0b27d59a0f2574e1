// quarlo.organization.policy: the organization's policy manager.
#include "quarlo/organization/reexport.hpp"

namespace qo::modules {

void BindOrganizationPolicy(py::module_& m) {
  using namespace qo::organization;
  m.doc() = "The organization's in-memory policy manager.";
  Import(m, "quarlo.organization.policy.in_memory", {"InMemoryOrganizationPolicyManager"});
  ExportList(m, {"InMemoryOrganizationPolicyManager"});
}

}  // namespace qo::modules
