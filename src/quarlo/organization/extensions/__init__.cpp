// quarlo.organization.extensions: the extension interfaces and their registry.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the extension interfaces and their registry into the package namespace, so an
// application can import them from one place. Nothing is defined here; the classes come from the
// two submodules.
void BindOrganizationExtensions(py::module_& m) {
  using qo::py::ImportNames;
  using qo::py::SetExports;
  m.doc() = "Named organization extensions: the six interfaces and the registry that files them.";
  ImportNames(m, "quarlo.organization.extensions.interfaces",
         {"CapabilityMatcherExtension", "ConflictResolverExtension", "DelegationStrategyExtension",
          "OrganizationPolicyExtension", "RoutingStrategyExtension", "TeamStrategyExtension"});
  ImportNames(m, "quarlo.organization.extensions.registry", {"OrganizationExtensionRegistry"});
  // The export list joins the names of both imports, so a new interface has to be added to the
  // import and to this list.
  SetExports(m, {"OrganizationExtensionRegistry", "RoutingStrategyExtension", "DelegationStrategyExtension",
                 "CapabilityMatcherExtension", "OrganizationPolicyExtension", "TeamStrategyExtension",
                 "ConflictResolverExtension"});
}

}  // namespace qo::modules
