// quarlo.swarm.communication.protocols.streaming: StreamingProtocol.
#include "quarlo/swarm/communication/protocols/base.hpp"

namespace qo::modules {

// Documents the module, then calls BindProtocol with kStreaming so that the matching
// MessageProtocol subclass is added to it.
void BindSwarmCommunicationProtocolsStreaming(py::module_& m) {
  m.doc() = "StreamingProtocol: the protocol of \"streaming\" swarm messages.";
  qo::mod::swarm::protocols::BindProtocol(m, qo::mod::swarm::protocols::ProtocolKind::kStreaming);
}

}  // namespace qo::modules
