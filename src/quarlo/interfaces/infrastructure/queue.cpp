// quarlo.interfaces.infrastructure.queue: `QueueProvider`, the published interface of a message queue.
#include "quarlo/interfaces/abstract_table.hpp"

namespace qo::modules {

// Declares the awaitable steps of a message's path: enqueue puts it on a named queue, dequeue
// takes one off, and ack confirms it by id. Each call names its queue, so one provider object can
// serve several. The timeout of dequeue defaults to 0.
void BindInterfacesInfrastructureQueue(py::module_& m) {
  m.doc() = "`QueueProvider`: the interface of a message queue service.";
  qo::py::ImportNames(m, "abc", {"ABC", "abstractmethod"});
  qo::mod::interfaces::DefineInterface(
      m, "QueueProvider", "Named message queues: enqueue, dequeue with a wait bound, acknowledge.",
      {{"enqueue", "self, queue: str, message: Any", true, "Puts `message` on `queue`; returns a string."},
       {"dequeue", "self, queue: str, timeout: float = 0", true, "A message taken from `queue`, or None."},
       {"ack", "self, queue: str, message_id: str", true, "Acknowledges the message `message_id` of `queue`."}});
}

}  // namespace qo::modules
