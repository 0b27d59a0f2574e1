// quarlo.swarm.communication.protocols.direct: DirectProtocol.
#include "quarlo/swarm/communication/protocols/base.hpp"

namespace qo::modules {

// Documents the module and leaves the class itself to BindProtocol, which picks it by the kDirect
// kind.
void BindSwarmCommunicationProtocolsDirect(py::module_& m) {
  m.doc() = "DirectProtocol: the protocol of \"direct\" swarm messages.";
  qo::mod::swarm::protocols::BindProtocol(m, qo::mod::swarm::protocols::ProtocolKind::kDirect);
}

}  // namespace qo::modules
