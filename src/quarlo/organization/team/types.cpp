// quarlo.organization.team.types: TeamMembership, a record of one agent's membership of a team.
#include "bridge/bridge.hpp"
#include "bridge/record_fields.hpp"

namespace qo::mod::organization::team::types {
namespace py = pybind11;
// Keeps a membership in a native struct of three C++ strings and a lazy dict, which the binder
// below publishes to Python as a record class by pairing each member with a field name and a
// default.
struct TeamMembership {
  std::string team_id;
  std::string agent_id;
  std::string role;
  qo::py::CoercedLazyDict metadata;
};
}  // namespace qo::mod::organization::team::types

namespace qo::modules {

void BindOrganizationTeamTypes(py::module_& m) {
  using qo::mod::organization::team::types::TeamMembership;
  m.doc() = "TeamMembership: A record of one agent's membership of a team.";
  // A record made without arguments has two empty ids and the role "member".
  qo::py::Record<TeamMembership>(m, "TeamMembership", "A record of one agent's membership of a team.")
      .untracked_while_atomic()
      .field("team_id", &TeamMembership::team_id, std::string())
      .field("agent_id", &TeamMembership::agent_id, std::string())
      .field("role", &TeamMembership::role, std::string("member"))
      .field("metadata", &TeamMembership::metadata, qo::py::kNewDict);
}

}  // namespace qo::modules
