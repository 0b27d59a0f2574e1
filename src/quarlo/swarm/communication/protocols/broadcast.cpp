// quarlo.swarm.communication.protocols.broadcast: BroadcastProtocol.
#include "quarlo/swarm/communication/protocols/base.hpp"

namespace qo::modules {

// Sets the module docstring, then has BindProtocol add the class for kBroadcast to the module as a
// subclass of MessageProtocol.
void BindSwarmCommunicationProtocolsBroadcast(py::module_& m) {
  m.doc() = "BroadcastProtocol: the protocol of \"broadcast\" swarm messages.";
  qo::mod::swarm::protocols::BindProtocol(m, qo::mod::swarm::protocols::ProtocolKind::kBroadcast);
}

}  // namespace qo::modules
