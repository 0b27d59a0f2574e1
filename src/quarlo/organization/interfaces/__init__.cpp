// quarlo.organization.interfaces: the eight abstract interfaces of the organization's services.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Collects the eight service interfaces from their submodules into one package namespace. Each
// import loads the submodule that defines the class, and nothing is created here.
void BindOrganizationInterfaces(py::module_& m) {
  using qo::py::ImportNames;
  using qo::py::SetExports;
  m.doc() = "The abstract interfaces of the organization's component services.";
  ImportNames(m, "quarlo.organization.interfaces.context", {"OrganizationContextManager"});
  ImportNames(m, "quarlo.organization.interfaces.delegation", {"DelegationEngine"});
  ImportNames(m, "quarlo.organization.interfaces.policy", {"OrganizationPolicyManager"});
  ImportNames(m, "quarlo.organization.interfaces.registry", {"AgentRegistry"});
  ImportNames(m, "quarlo.organization.interfaces.responsibility", {"ResponsibilityManager"});
  ImportNames(m, "quarlo.organization.interfaces.routing", {"CapabilityRouter"});
  ImportNames(m, "quarlo.organization.interfaces.security", {"OrganizationSecurityManager"});
  ImportNames(m, "quarlo.organization.interfaces.team", {"TeamManager"});
  // Names the same eight classes as the imports above, in alphabetical order. A new interface
  // needs an import line and an entry here, and a name listed without its import would have
  // nothing to refer to.
  SetExports(m, {"AgentRegistry", "CapabilityRouter", "DelegationEngine", "OrganizationContextManager",
                 "OrganizationPolicyManager", "OrganizationSecurityManager", "ResponsibilityManager", "TeamManager"});
}

}  // namespace qo::modules
