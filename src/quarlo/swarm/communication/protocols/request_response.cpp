// quarlo.swarm.communication.protocols.request_response: RequestResponseProtocol.
#include "quarlo/swarm/communication/protocols/base.hpp"

namespace qo::modules {

// Sets the docstring and binds the kRequestResponse class through BindProtocol; the preparation
// for this kind is declared as FillCorrelation in base.hpp.
void BindSwarmCommunicationProtocolsRequestResponse(py::module_& m) {
  m.doc() = "RequestResponseProtocol: the protocol of \"request_response\" swarm messages.";
  qo::mod::swarm::protocols::BindProtocol(m, qo::mod::swarm::protocols::ProtocolKind::kRequestResponse);
}

}  // namespace qo::modules
