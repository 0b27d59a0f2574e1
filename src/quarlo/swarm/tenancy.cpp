// quarlo.swarm.tenancy: the knowledge layer's tenancy names, so a tenant is a namespace in the swarm
// exactly as in the knowledge stores.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindSwarmTenancy(py::module_& m) {
  m.doc() = "The tenancy names of quarlo.runtime.knowledge.tenancy, for the swarm.";
  qo::py::ImportNames(m, "quarlo.runtime.knowledge.tenancy", {"DEFAULT_TENANT", "resolve_tenant", "scoped_key"});
  qo::py::SetExports(m, {"DEFAULT_TENANT", "resolve_tenant", "scoped_key"});
}

}  // namespace qo::modules
