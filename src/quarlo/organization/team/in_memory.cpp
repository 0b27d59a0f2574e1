// quarlo.organization.team.in_memory: InMemoryTeamManager: teams filed by id with an index from each
// agent to the team that last took it in. Records are the callers' own, never copied.
#include "bridge/bridge.hpp"
#include "bridge/names.hpp"
#include "bridge/owned_items.hpp"

namespace qo::mod::organization::team {
namespace {

namespace py = pybind11;

// Keeps teams by id together with an index from each agent to one team id. Create and Add write
// the index, Disband and Remove delete from it, and GetAgentTeam follows it back to a record.
// Member lists live on the callers' own team objects, so a list edited there directly leaves the
// index as it was. Operations on an unknown team id change nothing or return None.
struct Teams {
  py::dict teams;        // team id -> the caller's AgentTeam, in first-stored order
  py::dict agent_teams;  // agent id -> team id
};

// map[key], or None for an absent key.
py::object Lookup(py::handle map, py::handle key) { return qo::py::DictItemOr(map, key, py::none()); }

// Shares the record's own list when the attribute is a list and builds a new one from any other
// iterable, so edits to the result may or may not reach the record.
py::list Members(py::handle team) { return py::list(qo::py::Attr(team, "member_agent_ids")); }

void Create(Teams& self, py::object team) {
  // Read before anything is stored, so a team without an id raises and leaves both maps as they
  // were.
  py::object id = qo::py::Attr(team, "team_id");
  self.teams[id] = team;
  // An agent listed by two teams points at the one created later: after t1 and then t2 both list
  // "a", the index holds t2, though t1's record still names it.
  for (py::handle agent : Members(team)) self.agent_teams[agent] = id;
}

void Disband(Teams& self, py::object team_id) {
  py::object team = Lookup(self.teams, team_id);
  if (team.is_none()) return;
  // The local `team` keeps the record alive after its entry is gone, so its members can still be
  // read below.
  qo::py::DictDiscard(self.teams, team_id);
  // Looping over a copy matters because discarding hashes and compares ids, which can run Python
  // code that changes the list.
  for (py::handle agent : qo::py::ItemsCopy(Members(team))) qo::py::DictDiscard(self.agent_teams, agent);
}

void Add(Teams& self, py::object team_id, py::object agent_id) {
  py::object team = Lookup(self.teams, team_id);
  if (team.is_none()) return;
  // Taken straight from the record instead of through Members, because the append below has to
  // reach the record's own list and not a converted copy.
  py::object members = qo::py::Attr(team, "member_agent_ids");
  int found = PySequence_Contains(members.ptr(), agent_id.ptr());
  if (found < 0) throw py::error_already_set();
  // An agent already listed is not appended twice, and its index entry stays as it is.
  if (found == 1) return;
  // Appending comes first: if the members cannot be appended to, the call raises before the index
  // is changed.
  members.attr("append")(agent_id);
  self.agent_teams[agent_id] = team_id;
}

void Remove(Teams& self, py::object team_id, py::object agent_id) {
  py::object team = Lookup(self.teams, team_id);
  if (team.is_none()) return;
  // The remaining members go into a new list in their old order, which then replaces the record's:
  // removing "a" from "a", "b", "a" leaves "b".
  py::list kept;
  for (py::handle member : qo::py::ItemsCopy(Members(team))) {
    if (!qo::py::Equal(member, agent_id)) kept.append(member);
  }
  py::setattr(team, "member_agent_ids", kept);
  qo::py::DictDiscard(self.agent_teams, agent_id);
}

void SetLead(Teams& self, py::object team_id, py::object agent_id) {
  py::object team = Lookup(self.teams, team_id);
  if (team.is_none()) return;
  py::setattr(team, "lead_agent_id", agent_id);
}

py::object Get(Teams& self, py::object team_id) { return Lookup(self.teams, team_id); }

// Goes from agent to team id to record. An index entry whose team is no longer filed gives None.
py::object GetAgentTeam(Teams& self, py::object agent_id) {
  py::object team_id = Lookup(self.agent_teams, agent_id);
  // An empty id counts as no team.
  if (team_id.is_none() || !qo::py::Truthy(team_id)) return py::none();
  return Lookup(self.teams, team_id);
}

py::list All(Teams& self, py::object domain) {
  py::list out;
  for (auto [id, team] : self.teams) {
    // Without a domain every team is taken and the attribute is not read; otherwise the match is
    // by Python equality. The result keeps the order of the team map.
    if (domain.is_none() || qo::py::Equal(qo::py::Attr(team, "domain"), domain)) out.append(team);
  }
  return out;
}

}  // namespace
}  // namespace qo::mod::organization::team

namespace qo::modules {

void BindOrganizationTeamInMemory(py::module_& m) {
  namespace organization_team = qo::mod::organization::team;
  using organization_team::Teams;
  using qo::py::DefAsyncImmediate;
  using qo::py::MakeFast;
  m.doc() = "InMemoryTeamManager: the organization's in-process teams of agents.";
  py::class_<Teams> cls(m, "InMemoryTeamManager",
                        "Teams of agents filed by team id, and the team each agent was last taken into. Stores and "
                        "hands out the callers' own AgentTeam records; no operation suspends or raises for an "
                        "unknown id.",
                        qo::py::GcMembers<Teams, &Teams::teams, &Teams::agent_teams>());
  cls.def(py::init([] { return Teams{py::dict(), py::dict()}; }));
  DefAsyncImmediate(cls, "create", MakeFast("create", &organization_team::Create), "self, team",
                    "Files the team under its team_id (replacing one there in its place) and points each of its "
                    "members at it.");
  DefAsyncImmediate(cls, "disband", MakeFast("disband", &organization_team::Disband), "self, team_id",
                    "Removes the team and the index entries of every agent it lists.");
  DefAsyncImmediate(cls, "add", MakeFast("add", &organization_team::Add), "self, team_id, agent_id",
                    "Appends the agent to the team's members (unless listed) and points it at the team.");
  DefAsyncImmediate(cls, "remove", MakeFast("remove", &organization_team::Remove), "self, team_id, agent_id",
                    "Drops every copy of the agent from the team's members and deletes its index entry.");
  DefAsyncImmediate(cls, "set_lead", MakeFast("set_lead", &organization_team::SetLead), "self, team_id, agent_id",
                    "Sets the team's lead; the agent need not be a member.");
  DefAsyncImmediate(cls, "get", MakeFast("get", &organization_team::Get), "self, team_id", "The team filed under the id, or None.");
  DefAsyncImmediate(cls, "get_agent_team", MakeFast("get_agent_team", &organization_team::GetAgentTeam), "self, agent_id",
                    "The team the agent's index entry names, or None.");
  DefAsyncImmediate(cls, "all", MakeFast("all", &organization_team::All), "self, domain=None",
                    "A new list of the teams, those whose domain equals `domain` when given.");
  // Hands out the live dictionary, as does `_agent_teams` below. Writing through either one skips
  // the upkeep that the methods do on the other.
  qo::py::DefPlainProperty(
      cls, "_teams", [](py::object self) { return py::object(qo::py::Self<Teams>(self).teams); },
      "Team id -> team record.");
  qo::py::DefPlainProperty(
      cls, "_agent_teams", [](py::object self) { return py::object(qo::py::Self<Teams>(self).agent_teams); },
      "Agent id -> the id of the team that last took the agent in.");
  // Lets the class pass isinstance checks against the team manager interface without inheriting
  // from it.
  qo::py::Imported(qo::py::ImportName::kTeamManager).attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("InMemoryTeamManager"));
}

}  // namespace qo::modules
