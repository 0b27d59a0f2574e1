// quarlo.swarm.collaboration.strategies.peer_to_peer: PeerToPeerStrategy.
#include "quarlo/swarm/collaboration/strategies/strategy.hpp"

namespace qo::modules {

// Binds the strategy that gives all participants the same task at once. The class itself holds no
// state; the shared binder connects it to its coroutine by kind.
void BindSwarmCollaborationStrategiesPeerToPeer(py::module_& m) {
  namespace collaboration_strategies = qo::mod::swarm::collaboration::strategies;
  m.doc() = "PeerToPeerStrategy: a collaboration strategy.";
  collaboration_strategies::BindCollaborationStrategy(m, collaboration_strategies::CollabKind::kPeerToPeer, "PeerToPeerStrategy");
  m.attr("__all__") = py::list(py::make_tuple("PeerToPeerStrategy"));
}

}  // namespace qo::modules
