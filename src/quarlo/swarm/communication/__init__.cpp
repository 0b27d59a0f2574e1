// quarlo.swarm.communication: the swarm's in-process messaging runtime and message queue.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindSwarmCommunication(py::module_& m) {
  m.doc() = "Swarm messaging: the in-memory communication runtime and message queue.";
  qo::py::ImportNames(m, "quarlo.swarm.communication.in_memory", {"InMemoryCommunicationRuntime"});
  qo::py::ImportNames(m, "quarlo.swarm.communication.queue_impl", {"InMemoryMessageQueue"});
  qo::py::SetExports(m, {"InMemoryCommunicationRuntime", "InMemoryMessageQueue"});
}

}  // namespace qo::modules
