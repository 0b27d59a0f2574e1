// quarlo.organization.extensions: the extension interfaces and their registry.
#include "quarlo/organization/reexport.hpp"

namespace qo::modules {

void BindOrganizationExtensions(py::module_& m) {
  using namespace qo::organization;
  m.doc() = "Named organization extensions: the six interfaces and the registry that files them.";
  Import(m, "quarlo.organization.extensions.interfaces",
         {"CapabilityMatcherExtension", "ConflictResolverExtension", "DelegationStrategyExtension",
          "OrganizationPolicyExtension", "RoutingStrategyExtension", "TeamStrategyExtension"});
  Import(m, "quarlo.organization.extensions.registry", {"OrganizationExtensionRegistry"});
  ExportList(m, {"OrganizationExtensionRegistry", "RoutingStrategyExtension", "DelegationStrategyExtension",
                 "CapabilityMatcherExtension", "OrganizationPolicyExtension", "TeamStrategyExtension",
                 "ConflictResolverExtension"});
}

}  // namespace qo::modules
