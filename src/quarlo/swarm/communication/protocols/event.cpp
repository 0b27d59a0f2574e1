// quarlo.swarm.communication.protocols.event: EventProtocol.
#include "quarlo/swarm/communication/protocols/base.hpp"

namespace qo::modules {

// Sets the docstring and binds one class through BindProtocol, with kEvent choosing which; no
// protocol logic sits here.
void BindSwarmCommunicationProtocolsEvent(py::module_& m) {
  m.doc() = "EventProtocol: the protocol of \"event\" swarm messages.";
  qo::mod::swarm::protocols::BindProtocol(m, qo::mod::swarm::protocols::ProtocolKind::kEvent);
}

}  // namespace qo::modules
