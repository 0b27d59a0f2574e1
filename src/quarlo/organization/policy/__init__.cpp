// quarlo.organization.policy: the organization's policy manager.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Makes the in-memory policy manager importable from the package itself; the name must appear in
// both the import and the export list.
void BindOrganizationPolicy(py::module_& m) {
  using qo::py::ImportNames;
  using qo::py::SetExports;
  m.doc() = "The organization's in-memory policy manager.";
  ImportNames(m, "quarlo.organization.policy.in_memory", {"InMemoryOrganizationPolicyManager"});
  SetExports(m, {"InMemoryOrganizationPolicyManager"});
}

}  // namespace qo::modules
