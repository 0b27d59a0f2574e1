// quarlo.organization.interfaces: the eight abstract interfaces of the organization's services.
#include "quarlo/organization/reexport.hpp"

namespace qo::modules {

void BindOrganizationInterfaces(py::module_& m) {
  using namespace qo::organization;
  m.doc() = "The abstract interfaces of the organization's component services.";
  Import(m, "quarlo.organization.interfaces.context", {"OrganizationContextManager"});
  Import(m, "quarlo.organization.interfaces.delegation", {"DelegationEngine"});
  Import(m, "quarlo.organization.interfaces.policy", {"OrganizationPolicyManager"});
  Import(m, "quarlo.organization.interfaces.registry", {"AgentRegistry"});
  Import(m, "quarlo.organization.interfaces.responsibility", {"ResponsibilityManager"});
  Import(m, "quarlo.organization.interfaces.routing", {"CapabilityRouter"});
  Import(m, "quarlo.organization.interfaces.security", {"OrganizationSecurityManager"});
  Import(m, "quarlo.organization.interfaces.team", {"TeamManager"});
  ExportList(m, {"AgentRegistry", "CapabilityRouter", "DelegationEngine", "OrganizationContextManager",
                 "OrganizationPolicyManager", "OrganizationSecurityManager", "ResponsibilityManager", "TeamManager"});
}

}  // namespace qo::modules
