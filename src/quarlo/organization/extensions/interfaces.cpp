// quarlo.organization.extensions.interfaces: the six extension interfaces an application derives from.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Creates six abstract Python classes from a table of names and docs. They differ only in those
// two texts: each gets the same single abstract method, name, whose result the extension registry
// uses as its key.
void BindOrganizationExtensionsInterfaces(py::module_& m) {
  m.doc() = "Interfaces of named organization extensions; each asks only for name().";
  const char* const kinds[][2] = {
      {"RoutingStrategyExtension", "A named routing strategy an application adds to its organization."},
      {"DelegationStrategyExtension", "A named delegation strategy an application adds to its organization."},
      {"CapabilityMatcherExtension", "A named capability matcher an application adds to its organization."},
      {"OrganizationPolicyExtension", "A named organization policy an application adds to its organization."},
      {"TeamStrategyExtension", "A named team strategy an application adds to its organization."},
      {"ConflictResolverExtension", "A named conflict resolver an application adds to its organization."},
  };
  // Each class is made, given its abstract method and then finished, in that order. A further
  // interface needs only a new row in the table.
  for (const auto& kind : kinds) {
    py::object cls = qo::py::MakeAbstractClass(m, kind[0], kind[1]);
    qo::py::AbstractMethod(cls, "name", "self", "The extension's name: the key it is filed under in the registry.");
    qo::py::FinishAbstractClass(cls);
  }
}

}  // namespace qo::modules
