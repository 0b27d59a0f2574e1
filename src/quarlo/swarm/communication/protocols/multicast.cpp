// quarlo.swarm.communication.protocols.multicast: MulticastProtocol.
#include "quarlo/swarm/communication/protocols/base.hpp"

namespace qo::modules {

// Gives the module its docstring and passes it to BindProtocol with kMulticast, the value that
// selects the class bound.
void BindSwarmCommunicationProtocolsMulticast(py::module_& m) {
  m.doc() = "MulticastProtocol: the protocol of \"multicast\" swarm messages.";
  qo::mod::swarm::protocols::BindProtocol(m, qo::mod::swarm::protocols::ProtocolKind::kMulticast);
}

}  // namespace qo::modules
