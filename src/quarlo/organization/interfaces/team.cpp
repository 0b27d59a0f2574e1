// quarlo.organization.interfaces.team: the TeamManager interface.
#include "bridge/abc.hpp"
#include "bridge/bridge.hpp"

namespace qo::modules {

// Declares an abstract class for team storage, with async methods that create, change, look up and
// list teams. The class object from MakeAbstractClass is passed to each declaration and then to
// FinishAbstractClass, so a new method goes between those two calls. No membership rule is
// enforced here.
void BindOrganizationInterfacesTeam(py::module_& m) {
  m.doc() = "The TeamManager interface of the organization.";
  py::object cls = qo::py::MakeAbstractClass(m, "TeamManager", "Keeps teams of agents with their members and lead.");
  qo::py::AbstractAsyncMethod(cls, "create", "self, team", "Files the team under its team_id.");
  qo::py::AbstractAsyncMethod(cls, "disband", "self, team_id", "Removes the team.");
  qo::py::AbstractAsyncMethod(cls, "add", "self, team_id, agent_id", "Adds the agent to the team's members.");
  qo::py::AbstractAsyncMethod(cls, "remove", "self, team_id, agent_id", "Takes the agent out of the team's members.");
  qo::py::AbstractAsyncMethod(cls, "set_lead", "self, team_id, agent_id", "Makes the agent the team's lead.");
  qo::py::AbstractAsyncMethod(cls, "get", "self, team_id", "The team with that id, or None.");
  qo::py::AbstractAsyncMethod(cls, "get_agent_team", "self, agent_id", "The team the agent belongs to, or None.");
  // With domain left at None the call asks for all teams, which is how the in-memory organization
  // manager's query uses it.
  qo::py::AbstractAsyncMethod(cls, "all", "self, domain=None", "Every team, or those of the domain.");
  qo::py::FinishAbstractClass(cls);
}

}  // namespace qo::modules
