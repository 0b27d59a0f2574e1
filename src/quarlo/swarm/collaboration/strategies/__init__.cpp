// quarlo.swarm.collaboration.strategies: the seven collaboration strategies.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

// Gathers the strategy classes into one package namespace. Each class is bound by a module of its
// own, and this function only names where each is found, so the strategies can be imported from
// the package without knowing those modules.
void BindSwarmCollaborationStrategies(py::module_& m) {
  m.doc() = "The collaboration strategies: how a task is spread over a collaboration's participants.";
  qo::py::ImportNames(m, "quarlo.swarm.collaboration.strategies.peer_to_peer", {"PeerToPeerStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.collaboration.strategies.hub_and_spoke", {"HubAndSpokeStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.collaboration.strategies.hierarchical", {"HierarchicalStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.collaboration.strategies.federated", {"FederatedStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.collaboration.strategies.marketplace", {"MarketplaceStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.collaboration.strategies.blackboard", {"BlackboardStrategy"});
  qo::py::ImportNames(m, "quarlo.swarm.collaboration.strategies.swarm", {"SwarmStrategy"});
  // The names repeat those of the imports above; a strategy added there must be added here as well
  // to be exported.
  qo::py::SetExports(m, {"PeerToPeerStrategy", "HubAndSpokeStrategy", "HierarchicalStrategy", "FederatedStrategy", "MarketplaceStrategy", "BlackboardStrategy", "SwarmStrategy"});
}

}  // namespace qo::modules
