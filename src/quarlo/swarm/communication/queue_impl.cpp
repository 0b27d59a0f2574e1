// quarlo.swarm.communication.queue_impl: InMemoryMessageQueue, the in-process MessageQueue: a deque of
// whatever values are enqueued, handed back oldest first.
//
// Concurrency: event loop thread, GIL held; no operation suspends.
#include <deque>

#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"

namespace qo::mod::swarm::queue {
namespace {

namespace py = pybind11;

struct Queue {
  std::deque<py::object> items;

  int Traverse(visitproc visit, void* arg) const {
    for (const py::object& item : items) Py_VISIT(item.ptr());
    return 0;
  }
  // Emptied before the items are let go: what an item's drop runs never sees a half-cleared queue.
  void Clear() {
    std::deque<py::object> gone = std::move(items);
    items.clear();
  }
};

void Enqueue(Queue& self, py::object message) { self.items.push_back(std::move(message)); }

py::object Dequeue(Queue& self) {
  if (self.items.empty()) return py::none();
  py::object head = std::move(self.items.front());
  self.items.pop_front();
  return head;
}

py::int_ Size(Queue& self) { return py::int_(self.items.size()); }

}  // namespace
}  // namespace qo::mod::swarm::queue

namespace qo::modules {

void BindSwarmCommunicationQueueImpl(py::module_& m) {
  namespace queue = qo::mod::swarm::queue;
  m.doc() = "InMemoryMessageQueue: the in-process first-in, first-out queue of swarm messages.";
  py::class_<queue::Queue> cls(m, "InMemoryMessageQueue",
                               "A first-in, first-out queue of swarm messages held in memory, without a length limit. "
                               "It holds whatever it is given, None included.",
                               qo::py::GcType<queue::Queue>());
  cls.def(py::init([] { return queue::Queue(); }));
  qo::py::DefAsyncImmediate(cls, "enqueue", qo::py::MakeFast("enqueue", &queue::Enqueue), "self, message",
                            "Appends the message at the tail.");
  qo::py::DefAsyncImmediate(cls, "dequeue", qo::py::MakeFast("dequeue", &queue::Dequeue), "self",
                            "Removes and gives the oldest message; None at once when the queue is empty.");
  qo::py::DefAsyncImmediate(cls, "size", qo::py::MakeFast("size", &queue::Size), "self",
                            "The number of messages held.");
  qo::py::RegisterImplementation(qo::py::Imported(qo::py::ImportName::kSwarmMessageQueue), cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryMessageQueue"));
}

}  // namespace qo::modules
