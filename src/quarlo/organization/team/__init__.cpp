// quarlo.organization.team: the organization's in-memory team manager.
#include "bridge/bridge.hpp"
#include "bridge/reexport.hpp"

namespace qo::modules {

void BindOrganizationTeam(py::module_& m) {
  m.doc() = "The organization's in-memory team manager.";
  qo::py::ImportNames(m, "quarlo.organization.team.in_memory", {"InMemoryTeamManager"});
  qo::py::SetExports(m, {"InMemoryTeamManager"});
}

}  // namespace qo::modules
