// quarlo.swarm.interfaces.communication: the CommunicationRuntime interface: messaging between organizations.
// The records in the signatures are named only, so this module loads before the record module.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds an abstract Python class inside the module being loaded. The class object is made first,
// each call then adds one abstract coroutine method to it from a name, a Python parameter list and
// a docstring, and the finishing call comes after the last method. No messaging happens here. The
// parameter lists are a contract with callers: the in-memory swarm manager calls these methods by
// name and passes `tenant` by keyword, so a changed name or parameter must be changed there too.
void BindSwarmInterfacesCommunication(py::module_& m) {
  m.doc() = "The CommunicationRuntime interface: messaging between organizations.";
  {
    py::object cls = qo::py::MakeAbstractClass(m, "CommunicationRuntime", "Messaging between organizations: direct sends, broadcast, multicast, topics and request/response.");
    qo::py::AbstractAsyncMethod(cls, "send", "self, envelope, *, tenant=None", "Records and delivers the envelope's message; a copy of it as recorded.");
    // The manager passes `sender_id`, `content` and `receiver_ids` by keyword, here and to
    // multicast, so these names matter and not just their order.
    qo::py::AbstractAsyncMethod(cls, "broadcast", "self, sender_id, content, receiver_ids=None, *, tenant=None", "One message per receiver (default: every registered organization but the sender).");
    qo::py::AbstractAsyncMethod(cls, "multicast", "self, sender_id, content, receiver_ids, *, tenant=None", "One message per listed receiver.");
    qo::py::AbstractAsyncMethod(cls, "subscribe", "self, topic, subscriber_id, *, tenant=None", "The subscription id of the subscriber on the topic.");
    // The manager awaits this call and drops its result: its own unsubscribe gives None whatever
    // an implementation returns.
    qo::py::AbstractAsyncMethod(cls, "unsubscribe", "self, subscription_id, subscriber_id, *, tenant=None", "Removes the subscriber's own subscription.");
    qo::py::AbstractAsyncMethod(cls, "subscribers", "self, topic, *, tenant=None", "The subscriber ids of the topic.");
    qo::py::AbstractAsyncMethod(cls, "publish", "self, topic, sender_id, content, *, tenant=None", "One message per subscriber of the topic.");
    qo::py::AbstractAsyncMethod(cls, "reply", "self, envelope, correlation_id, *, tenant=None", "Answers the open exchange under the correlation id.");
    qo::py::AbstractAsyncMethod(cls, "await_reply", "self, correlation_id, requester_id, timeout=30.0, *, tenant=None", "The exchange's reply, waiting at most `timeout` seconds.");
    qo::py::AbstractAsyncMethod(cls, "get_messages", "self, organization_id, *, tenant=None", "Copies of the unexpired messages the organization sent or received.");
    qo::py::FinishAbstractClass(cls);
  }
  m.attr("__all__") = py::list(py::make_tuple("CommunicationRuntime"));
}

}  // namespace qo::modules
