// quarlo.swarm.communication.types: CommunicationContext, the sender, receiver and message type of one
// exchange, with free metadata. Applications build it; no component of the package reads it.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::swarm::communication_types {
namespace {

namespace py = pybind11;

// The metadata dict is made on first read; a record of texts alone stays out of the cyclic
// collector.
struct CommunicationContext {
  py::object sender_id, receiver_id, message_type;
  qo::py::LazyDict metadata;
};

}  // namespace
}  // namespace qo::mod::swarm::communication_types

namespace qo::modules {

void BindSwarmCommunicationTypes(py::module_& m) {
  using qo::mod::swarm::communication_types::CommunicationContext;
  m.doc() = "CommunicationContext: who talks to whom in one swarm exchange, and how.";
  using qo::py::Same;
  qo::py::Record<CommunicationContext>(m, "CommunicationContext",
                                       "The sender id, receiver id and message type of one exchange, with free "
                                       "metadata.")
      .field("sender_id", &CommunicationContext::sender_id, Same(py::str("")))
      .field("receiver_id", &CommunicationContext::receiver_id, Same(py::str("")))
      .field("message_type", &CommunicationContext::message_type, Same(py::str("direct")))
      .field("metadata", &CommunicationContext::metadata, qo::py::kNewDict)
      .untracked_while_atomic();
  m.attr("__all__") = py::list(py::make_tuple("CommunicationContext"));
}

}  // namespace qo::modules
