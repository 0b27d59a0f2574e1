// quarlo.swarm.session: the swarm's in-memory session manager.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindSwarmSession(py::module_& m) {
  m.doc() = "The swarm's in-memory collaboration session manager.";
  qo::py::ImportNames(m, "quarlo.swarm.session.in_memory", {"InMemorySessionManager"});
  qo::py::SetExports(m, {"InMemorySessionManager"});
}

}  // namespace qo::modules
