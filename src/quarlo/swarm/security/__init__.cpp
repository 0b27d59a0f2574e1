// quarlo.swarm.security: the swarm's in-memory security manager and audit log.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindSwarmSecurity(py::module_& m) {
  m.doc() = "The swarm's in-memory security manager: grants, resource patterns, strict mode and the audit log.";
  qo::py::ImportNames(m, "quarlo.swarm.security.in_memory", {"InMemorySecurityManager"});
  qo::py::SetExports(m, {"InMemorySecurityManager"});
}

}  // namespace qo::modules
