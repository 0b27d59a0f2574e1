// quarlo.swarm.communication.queue: MessageQueue, the interface of a first-in, first-out queue of swarm
// messages.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Builds an abstract Python class whose async methods carry only a signature and a docstring, so
// the behaviour comes from an implementation such as InMemoryMessageQueue, which registers itself.
// The class is finished after its last abstract method is added.
void BindSwarmCommunicationQueue(py::module_& m) {
  m.doc() = "MessageQueue: a first-in, first-out queue of swarm messages.";
  py::object cls = qo::py::MakeAbstractClass(m, "MessageQueue", "A first-in, first-out queue of swarm messages.");
  qo::py::AbstractAsyncMethod(cls, "enqueue", "self, message", "Appends the message at the tail.");
  qo::py::AbstractAsyncMethod(cls, "dequeue", "self", "Removes and gives the oldest message, or None when empty.");
  qo::py::AbstractAsyncMethod(cls, "size", "self", "The number of messages held.");
  qo::py::FinishAbstractClass(cls);
  m.attr("__all__") = py::list(py::make_tuple("MessageQueue"));
}

}  // namespace qo::modules
