import pytest

from quarlo.organization import (
    AgentTeam,
    InMemoryOrganizationContextManager,
    InMemoryOrganizationSecurityManager,
    InMemoryResponsibilityManager,
    InMemoryTeamManager,
    Responsibility,
    ResponsibilityType,
)
from quarlo.organization.context.types import ContextEntry
from quarlo.organization.interfaces import (
    OrganizationContextManager,
    OrganizationSecurityManager,
    ResponsibilityManager,
    TeamManager,
)
from quarlo.organization.policy.rules import PriorityRule, RoutingRule, SecurityRule, TeamRule
from quarlo.organization.policy.types import PolicyEvaluation
from quarlo.organization.responsibility.types import ResponsibilityAssignment
from quarlo.organization.security.types import AuditEntry
from quarlo.organization.team.types import TeamMembership
from quarlo.organization import PolicyRule


# ---- teams ----------------------------------------------------------------------------------------

@pytest.fixture
def teams():
    return InMemoryTeamManager()


async def test_team_create_replace_and_index(teams):
    first = AgentTeam(team_id="t", member_agent_ids=["a", "b"])
    await teams.create(first)
    await teams.create(AgentTeam(team_id="u"))
    second = AgentTeam(team_id="t", member_agent_ids=["a"])
    await teams.create(second)
    assert [t.team_id for t in await teams.all()] == ["t", "u"]
    assert await teams.get_agent_team("b") is second  # entry kept, now leads to the new record
    await teams.disband("t")
    assert await teams.get("t") is None and await teams.get_agent_team("a") is None
    assert teams._agent_teams == {"b": "t"} and await teams.get_agent_team("b") is None
    assert isinstance(teams, TeamManager)


async def test_team_membership_edges(teams):
    team_a = AgentTeam(team_id="A", member_agent_ids=["x"])
    team_b = AgentTeam(team_id="B", member_agent_ids=["x", "y", "y"])
    await teams.create(team_a)
    await teams.create(team_b)
    assert await teams.get_agent_team("x") is team_b
    await teams.add("B", "x")
    assert team_b.member_agent_ids == ["x", "y", "y"]
    await teams.add("A", "z")
    assert team_a.member_agent_ids == ["x", "z"] and await teams.get_agent_team("z") is team_a
    await teams.set_lead("B", "outsider")
    await teams.remove("B", "y")
    assert team_b.member_agent_ids == ["x"] and team_b.lead_agent_id == "outsider"
    await teams.remove("B", "z")  # not a member of B: its index entry still goes
    assert await teams.get_agent_team("z") is None and "z" in team_a.member_agent_ids
    for op in (teams.disband("none"), teams.add("none", "q"), teams.remove("none", "x"), teams.set_lead("none", "q")):
        await op
    assert await teams.get_agent_team("x") is team_b


async def test_team_domain_filter_and_empty_id(teams):
    await teams.create(AgentTeam(team_id="", domain="law", member_agent_ids=["e"]))
    await teams.create(AgentTeam(team_id="n"))
    assert [t.team_id for t in await teams.all(domain="")] == ["n"]
    assert [t.team_id for t in await teams.all(domain="law")] == [""]
    assert await teams.get_agent_team("e") is None and (await teams.get("")).domain == "law"


# ---- responsibilities -----------------------------------------------------------------------------

def resp(rid, agent, kind, caps):
    return Responsibility(responsibility_id=rid, agent_id=agent, responsibility_type=kind, capabilities=caps)


async def test_conflicts_owners_and_identity():
    m = InMemoryResponsibilityManager()
    r1 = resp("r1", "a1", ResponsibilityType.OWNERSHIP, ["x", "y"])
    r2 = resp("r2", "a2", ResponsibilityType.REVIEW, ["x"])
    r3 = resp("r3", "a3", ResponsibilityType.OWNERSHIP, ["y", "x"])
    r4 = resp("r4", "a1", ResponsibilityType.OWNERSHIP, ["x"])
    for r in (r1, r2, r3, r4):
        await m.assign(r)
    found = await m.detect_conflicts()
    assert [c.conflict_id for c in found] == ["conflict_r1_r3", "conflict_r1_r4", "conflict_r3_r4", "conflict_r1_r3"]
    assert found[0] is found[3] and found[0].conflict_type == "overlap" and found[0].resolution is None
    assert await m.find_owner("x") is r1 and await m.find_owner("y") is r1 and await m.find_owner("X") is None
    assert await m.get_responsibilities("a1") == [r1, r4]
    again = await m.detect_conflicts()
    assert all(a is b for a, b in zip(found, again))
    await m.resolve_conflict("conflict_r1_r3", "r1 wins")
    assert found[0].resolution == "r1 wins"
    await m.resolve_conflict("never", "x")
    await m.revoke("r3")
    assert "conflict_r1_r3" not in [c.conflict_id for c in await m.detect_conflicts()]
    await m.resolve_conflict("conflict_r1_r3", "later")
    assert found[0].resolution == "later"
    assert isinstance(m, ResponsibilityManager)


async def test_self_conflict_and_reassign_order():
    m = InMemoryResponsibilityManager()
    twice = resp("t", "a", ResponsibilityType.OWNERSHIP, ["c", "c"])
    await m.assign(twice)
    (c,) = await m.detect_conflicts()
    assert c.conflict_id == "conflict_t_t" and c.responsibility_a is twice is c.responsibility_b
    m2 = InMemoryResponsibilityManager()
    a, b = resp("a", "1", "ownership", ["k"]), resp("b", "2", "ownership", ["k"])
    await m2.assign(a)
    await m2.assign(b)
    assert [x.conflict_id for x in await m2.detect_conflicts()] == ["conflict_a_b"]
    await m2.revoke("a")
    await m2.assign(a)
    assert [x.conflict_id for x in await m2.detect_conflicts()] == ["conflict_b_a"]
    assert set(m2._conflicts) == {"conflict_a_b", "conflict_b_a"}


# ---- contexts -------------------------------------------------------------------------------------

async def test_contexts_are_stored_merged_and_separate():
    m = InMemoryOrganizationContextManager()
    shared = await m.get_shared("o")
    assert shared is await m.get_shared("o") and shared.organization_id == "o" and shared.shared_data == {}
    await m.update_shared("o", {"a": 1, "b": 1})
    await m.update_shared("o", {"a": 2, "c": 3})
    assert list(shared.shared_data.items()) == [("a", 2), ("b", 1), ("c", 3)]
    await m.update_local("o", {"y": 2})
    assert await m.merge("o") == {"y": 2} and (await m.get_shared("o")).shared_data["a"] == 2
    merged = await m.merge("o")
    merged["z"] = 1
    assert await m.merge("o") == {"y": 2}
    assert await m.merge("new") == {} and (await m.get_local("new")).agent_id == "new"
    await m.update_shared("", {})
    assert "" in m._shared
    assert isinstance(m, OrganizationContextManager)


# ---- security -------------------------------------------------------------------------------------

async def test_security_defaults_and_maps():
    s = InMemoryOrganizationSecurityManager()
    assert await s.check_delegation_permission("a", "b") is True
    assert await s.check_agent_permission("a", "y") is True
    assert await s.check_organization_access("o", "a") is True
    assert s.get_audit_log() == []
    s._delegation_permissions["a->b"] = False
    s._agent_permissions.update({"a": ["x"], "e": []})
    assert await s.check_delegation_permission("a", "b", "cap") is False
    assert await s.check_delegation_permission("a", "b") is False
    assert await s.check_delegation_permission("b", "a") is True
    assert (await s.check_agent_permission("a", "x"), await s.check_agent_permission("a", "y")) == (True, False)
    assert await s.check_agent_permission("other", "y") and await s.check_agent_permission("e", "y")
    assert isinstance(s, OrganizationSecurityManager)


@pytest.mark.parametrize("chain, ok", [([], True), (["a"] * 10, True), ([str(i) for i in range(10)], True),
                                       ([str(i) for i in range(11)], False)])
async def test_delegation_chain_length(chain, ok):
    assert await InMemoryOrganizationSecurityManager().validate_delegation_chain(chain) is ok


async def test_audit_log_snapshot():
    s = InMemoryOrganizationSecurityManager()
    for i in range(3):
        await s.audit_log(f"e{i}", "actor", "target", {"i": i} if i else {})
    log = s.get_audit_log()
    assert [(e.event_type, e.details) for e in log] == [("e0", {}), ("e1", {"i": 1}), ("e2", {"i": 2})]
    log.append(AuditEntry())
    assert len(s.get_audit_log()) == 3


# ---- rule kinds and small records -----------------------------------------------------------------

@pytest.mark.parametrize("kind, name", [(PriorityRule, "priority"), (RoutingRule, "routing"),
                                        (SecurityRule, "security"), (TeamRule, "team")])
def test_rule_kinds_report_enabled(kind, name):
    k = kind()
    assert k.name == name
    assert k.evaluate(PolicyRule(), {}) is True
    assert k.evaluate(PolicyRule(rule_type="security", enabled=False), {"a": 1}) is False


@pytest.mark.parametrize("cls, defaults", [
    (PolicyEvaluation, {"rule_id": "", "passed": True, "reason": "", "metadata": {}}),
    (AuditEntry, {"event_type": "", "actor": "", "target": "", "details": {}}),
    (TeamMembership, {"team_id": "", "agent_id": "", "role": "member", "metadata": {}}),
    (ResponsibilityAssignment, {"responsibility_id": "", "agent_id": "", "capabilities": [], "metadata": {}}),
    (ContextEntry, {"key": "", "value": None, "metadata": {}}),
])
def test_small_records(cls, defaults):
    a, b = cls(), cls()
    assert {k: getattr(a, k) for k in defaults} == defaults
    last = list(defaults)[-1]
    assert getattr(a, last) is not getattr(b, last)
