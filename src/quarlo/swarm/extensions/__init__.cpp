// quarlo.swarm.extensions: the swarm's extension points and their registry.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the extension registry and the six extension interfaces under the package name. It
// creates no class: both groups are imported from their submodules and then listed as exports.
void BindSwarmExtensions(py::module_& m) {
  m.doc() = "The swarm's extension interfaces and the registry that keeps extensions by name.";
  qo::py::ImportNames(m, "quarlo.swarm.extensions.registry", {"OrganizationExtensionRegistry"});
  qo::py::ImportNames(m, "quarlo.swarm.extensions.interfaces",
                      {"CollaborationStrategyExtension", "DistributionStrategyExtension", "ConsensusStrategyExtension",
                       "ConflictStrategyExtension", "CommunicationProtocolExtension", "PolicyExtension"});
  // The seven names are the union of the two imports above, so an export has to be imported first.
  qo::py::SetExports(m, {"OrganizationExtensionRegistry", "CollaborationStrategyExtension",
                         "DistributionStrategyExtension", "ConsensusStrategyExtension", "ConflictStrategyExtension",
                         "CommunicationProtocolExtension", "PolicyExtension"});
}

}  // namespace qo::modules
