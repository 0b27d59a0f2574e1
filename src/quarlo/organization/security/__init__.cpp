// quarlo.organization.security: the organization's in-memory security manager.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Re-exports the security manager class from its submodule, so that it can be imported from the
// package; nothing is bound here.
void BindOrganizationSecurity(py::module_& m) {
  m.doc() = "The organization's in-memory security manager.";
  qo::py::ImportNames(m, "quarlo.organization.security.in_memory", {"InMemoryOrganizationSecurityManager"});
  qo::py::SetExports(m, {"InMemoryOrganizationSecurityManager"});
}

}  // namespace qo::modules
