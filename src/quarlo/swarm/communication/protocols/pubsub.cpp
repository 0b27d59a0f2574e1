// quarlo.swarm.communication.protocols.pubsub: PubSubProtocol.
#include "quarlo/swarm/communication/protocols/base.hpp"

namespace qo::modules {

// Fills the module in two steps: its docstring, then the class that BindProtocol binds for
// kPubSub.
void BindSwarmCommunicationProtocolsPubsub(py::module_& m) {
  m.doc() = "PubSubProtocol: the protocol of \"pubsub\" swarm messages.";
  qo::mod::swarm::protocols::BindProtocol(m, qo::mod::swarm::protocols::ProtocolKind::kPubSub);
}

}  // namespace qo::modules
