// quarlo.swarm.policy: the swarm's in-memory policy manager.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindSwarmPolicy(py::module_& m) {
  m.doc() = "The swarm's in-memory policy manager.";
  qo::py::ImportNames(m, "quarlo.swarm.policy.in_memory", {"InMemoryPolicyManager"});
  qo::py::SetExports(m, {"InMemoryPolicyManager"});
}

}  // namespace qo::modules
