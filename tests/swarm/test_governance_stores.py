"""The swarm's policy, security (grants, patterns, audit log) and session stores."""
import logging
from unittest import mock

import pytest

from quarlo.organization.policy.conditions import PolicyError
from quarlo.swarm import (CollaborationSession, InMemoryPolicyManager, InMemorySecurityManager, InMemorySessionManager,
                          PolicyRule, SessionStatus, SwarmCapacityError)
from quarlo.swarm.interfaces import PolicyManager, SecurityManager, SessionManager
from quarlo.swarm.policy.rules import (CollaborationRule, CommunicationRule, DelegationRule, IsolationRule,
                                       SecurityRule)
from quarlo.swarm.policy.types import PolicyEvaluation
from quarlo.swarm.security.types import AuditEntry
from quarlo.swarm.session.types import SessionContext

RESERVED = "reserved for the implicit default namespace"


def rule(rule_id, action="allow", condition="", priority=10, rule_type="collaborate", **kw):
    return PolicyRule(rule_id=rule_id, rule_type=rule_type, condition=condition, action=action, priority=priority, **kw)


# ---- policy manager --------------------------------------------------------------------------------

async def test_policy_first_match_by_priority_then_insertion():
    pm = InMemoryPolicyManager()
    assert isinstance(pm, PolicyManager)
    assert await pm.evaluate("collaborate", {}) is True and await pm.get_policies() == []
    await pm.remove_rule("nope")
    assert pm.namespaces() == []
    await pm.add_rule(rule("deny", "deny", priority=5))
    await pm.add_rule(rule("allow", "allow", priority=1))
    assert await pm.evaluate("collaborate", {}) is True
    await pm.add_rule(rule("allow", "allow", priority=9))  # re-added: keeps its place, new priority
    assert await pm.evaluate("collaborate", {}) is False
    assert [r.rule_id for r in await pm.get_policies()] == ["deny", "allow"]
    # Equal priority: the id added first decides; re-adding it with another action flips the answer.
    pm2 = InMemoryPolicyManager()
    await pm2.add_rule(rule("a", "deny"))
    await pm2.add_rule(rule("b", "allow"))
    assert await pm2.evaluate("collaborate", {}) is False
    await pm2.add_rule(rule("a", "ALLOW"))
    assert await pm2.evaluate("collaborate", {}) is True


@pytest.mark.parametrize("action, allowed", [("deny", False), ("DENY", True), ("", True), ("block", True)])
async def test_policy_only_exact_deny_refuses(action, allowed):
    pm = InMemoryPolicyManager()
    await pm.add_rule(rule("r", action))
    assert await pm.evaluate("collaborate", {}) is allowed


async def test_policy_conditions_types_and_disabled_rules():
    pm = InMemoryPolicyManager()
    await pm.add_rule(rule("off", "deny", enabled=False))
    await pm.add_rule(rule("case", "deny", rule_type="Collaborate"))
    await pm.add_rule(rule("eq", "deny", condition="organization_id == acme"))
    await pm.add_rule(rule("nested", "deny", condition="task.required_capabilities contains gpu", priority=11))
    ctx = {"organization_id": "beta", "task": {"required_capabilities": ["cpu"]}}
    assert await pm.evaluate("collaborate", ctx) is True
    assert await pm.evaluate("collaborate", {**ctx, "organization_id": "acme"}) is False
    assert await pm.evaluate("collaborate", {"task": {"required_capabilities": ["gpu"]}}) is False
    assert ctx == {"organization_id": "beta", "task": {"required_capabilities": ["cpu"]}}
    pm2 = InMemoryPolicyManager()
    await pm2.add_rule(rule("ne", "deny", condition="missing != x"))
    assert await pm2.evaluate("collaborate", {}) is False  # an absent field differs from every literal
    # A rule record changed after filing is read as changed (its condition too).
    r = rule("late", "deny", condition="tier > 5")
    pm3 = InMemoryPolicyManager()
    await pm3.add_rule(r)
    assert await pm3.evaluate("collaborate", {"tier": 3}) is True
    r.condition = "tier > 1"
    assert await pm3.evaluate("collaborate", {"tier": 3}) is False
    r.condition = "tier"
    with pytest.raises(PolicyError, match="malformed policy condition: 'tier'"):
        await pm3.evaluate("collaborate", {"tier": 3})
    with pytest.raises(PolicyError, match="malformed"):  # refused again: a failed parse is never kept
        await pm3.evaluate("collaborate", {"tier": 3})


def reference_evaluate(pm, rule_type, context, tenant=None):
    from quarlo.organization.policy.conditions import evaluate_condition
    bucket = pm._rules.get("__default__" if tenant is None else tenant, {})
    candidates = sorted((r for r in bucket.values() if r.rule_type == rule_type and r.enabled),
                        key=lambda r: r.priority)
    for r in candidates:
        if evaluate_condition(r.condition, dict(context)):
            return r.action != "deny"
    return True


async def test_policy_follows_every_change_to_its_rules():
    """Rules changed in place, replaced in the bucket directly, added and removed, over several tenants and rule
    types, between evaluations: every answer is the one a fresh walk over the rules gives."""
    import random
    rng = random.Random(64)
    pm = InMemoryPolicyManager()
    types_ = ["t0", "t1", "t2"] + [f"x{i}" for i in range(20)]  # more (bucket, type) pairs than are kept sorted
    conditions = ["", "n > 5", "n <= 2", "tag == a", "tag != b", "n in [1, 3, 7]", "tags contains z"]
    contexts = [{"n": n, "tag": t, "tags": ["z"] if n % 2 else []} for n in range(9) for t in ("a", "b")]
    made = []
    for step in range(600):
        tenant = rng.choice([None, "A", "B"])
        op = rng.randrange(10)
        if op < 3 or not made:
            r = rule(f"r{rng.randrange(40)}", rng.choice(["allow", "deny"]), rng.choice(conditions),
                     rng.randrange(5), rng.choice(types_), enabled=rng.random() < 0.85)
            await pm.add_rule(r, tenant=tenant)
            made.append(r)
        elif op == 3:
            await pm.remove_rule(f"r{rng.randrange(40)}", tenant=tenant)
        elif op == 4:
            bucket = pm._bucket(tenant)
            if bucket:  # replaced under the same id, past add_rule
                bucket[rng.choice(list(bucket))] = rule("direct", "deny", rng.choice(conditions), rng.randrange(5),
                                                        rng.choice(types_[:3]))
        else:
            r = rng.choice(made)
            field, value = rng.choice([("priority", rng.randrange(5)), ("priority", rng.randrange(300, 302)),
                                       ("enabled", rng.random() < 0.5), ("rule_type", rng.choice(types_[:3])),
                                       ("action", rng.choice(["allow", "deny"])), ("condition", rng.choice(conditions))])
            setattr(r, field, value)
        for rule_type in types_[:3] + [rng.choice(types_)]:
            ctx = rng.choice(contexts)
            assert await pm.evaluate(rule_type, ctx, tenant=tenant) is reference_evaluate(pm, rule_type, ctx, tenant), step


async def test_policy_rules_changed_in_place_are_read_as_changed():
    pm = InMemoryPolicyManager()
    a, b = rule("a", "deny", priority=5), rule("b", "allow", priority=1)
    c = rule("c", "deny", priority=0, rule_type="other")
    for r in (a, b, c):
        await pm.add_rule(r)

    async def allowed():
        return await pm.evaluate("collaborate", {})

    steps = [(None, True), (lambda: setattr(b, "priority", 9), False), (lambda: setattr(b, "priority", 1), True),
             (lambda: setattr(b, "enabled", False), False), (lambda: setattr(b, "enabled", True), True),
             (lambda: setattr(c, "rule_type", "collaborate"), False), (lambda: setattr(c, "priority", 10**20), True),
             (lambda: setattr(c, "priority", 0), False), (lambda: setattr(c, "action", "allow"), True),
             (lambda: setattr(c, "condition", "n > 1"), True), (lambda: pm._bucket(None).pop("c"), True),
             (lambda: pm._bucket(None).__setitem__("b", rule("b", "deny", priority=1)), False),
             (lambda: setattr(b, "action", "allow"), False)]  # b is no longer filed
    for i, (change, want) in enumerate(steps):
        if change:
            change()
        assert await allowed() is want, i
        assert await allowed() is want, i  # and again, from what the first call kept


async def test_policy_condition_code_that_changes_the_rules_midway():
    pm = InMemoryPolicyManager()
    first, second = rule("a", "allow", "who == x", priority=1), rule("b", "deny", "", priority=2)

    class Who:
        """A context value whose comparison re-evaluates and edits the rules."""
        calls = 0

        def __eq__(self, other):
            Who.calls += 1
            second.action = "allow"
            pm._bucket(None)["c"] = rule("c", "deny", "", priority=0)
            return False

        __hash__ = object.__hash__

    await pm.add_rule(first)
    await pm.add_rule(second)
    # The candidates of this evaluation were fixed when it began; the second rule's action is read when reached.
    assert await pm.evaluate("collaborate", {"who": Who()}) is True and Who.calls == 1
    assert await pm.evaluate("collaborate", {"who": Who()}) is False  # now "c" comes first


async def test_policy_non_integer_priorities_sort_like_python():
    pm = InMemoryPolicyManager()
    await pm.add_rule(rule("big", "allow", priority=10**30))
    await pm.add_rule(rule("half", "deny", priority=0.5))
    await pm.add_rule(rule("one", "allow", priority=1))
    assert await pm.evaluate("collaborate", {}) is False


async def test_policy_add_rule_refusals_change_nothing():
    pm = InMemoryPolicyManager()
    with pytest.raises(PolicyError, match="malformed policy condition"):
        await pm.add_rule(rule("bad", condition="two words"))
    with pytest.raises(PolicyError, match="unknown operator '~'"):
        await pm.add_rule(rule("bad", condition="a ~ b"), tenant="__default__")  # condition first
    with pytest.raises(ValueError, match=RESERVED):
        await pm.add_rule(rule("ok"), tenant="__default__")
    with pytest.raises(TypeError, match="tenant must be a string or None, got int"):
        await pm.evaluate("collaborate", {}, tenant=3)
    assert pm.namespaces() == [] and await pm.get_policies() == []
    await pm.add_rule(PolicyRule())
    await pm.add_rule(PolicyRule(action="deny"))
    assert len(await pm.get_policies()) == 1


async def test_policy_namespaces_and_cross_tenant():
    pm = InMemoryPolicyManager()
    for tenant in ("t1", "t2"):
        await pm.add_rule(rule("r", "deny", condition=f"user == {tenant}-u1"), tenant=tenant)
        await pm.add_rule(rule("s", "deny", condition=f"user == {tenant}-u2"), tenant=tenant)
    await pm.add_rule(rule("d", "deny"))
    assert await pm.evaluate("collaborate", {"user": "t1-u1"}, tenant="t1") is False
    assert await pm.evaluate("collaborate", {"user": "t1-u1"}, tenant="t2") is True
    await pm.remove_rule("r", tenant="t2")
    assert [r.rule_id for r in await pm.get_policies(tenant="t1")] == ["r", "s"]
    await pm.remove_rule("s", tenant="t2")
    assert pm.namespaces() == ["t1", "__default__"]
    await pm.add_rule(rule("x"), tenant="t2")
    assert pm.namespaces() == ["t1", "t2", "__default__"]
    assert await pm.evaluate("collaborate", {}, tenant=None) is False
    await pm.remove_rule("d", tenant="nobody")
    assert "nobody" not in pm._rules


def test_rule_classes_and_records():
    for cls, name in [(CollaborationRule, "collaboration"), (CommunicationRule, "communication"),
                      (DelegationRule, "delegation"), (IsolationRule, "isolation"), (SecurityRule, "security")]:
        r = cls()
        assert r.name == name and r.evaluate({}) is True and r.evaluate({"x": 1}) is True
    ev = PolicyEvaluation()
    assert (ev.rule_id, ev.passed, ev.reason, ev.metadata) == ("", True, "", {})
    assert PolicyEvaluation().metadata is not ev.metadata
    assert SessionContext("s", ["a"]) == SessionContext(session_id="s", participants=["a"])


# ---- security manager: grants and patterns ----------------------------------------------------------

async def test_security_open_by_default_and_strict():
    sm = InMemorySecurityManager()
    assert isinstance(sm, SecurityManager)
    assert await sm.check_permission("acme", "collaborate") is True
    assert await sm.validate_access("acme", "swarm/x") is True
    assert [e.details for e in sm.get_audit_log()] == [{"allowed": True}, {"allowed": True}]
    sm.set_strict(True)
    assert await sm.check_permission("acme", "collaborate") is False
    assert await sm.validate_access("acme", "swarm/x") is False
    e = sm.get_audit_log()[-1]
    assert (e.event_type, e.actor, e.target, e.details) == ("validate_access", "acme", "swarm/x", {"allowed": False})


async def test_security_grants_judge_alone_and_are_independent():
    sm = InMemorySecurityManager()
    sm.grant("acme", "query")
    sm.grant("acme", "query")
    assert await sm.check_permission("acme", "query") is True
    assert await sm.check_permission("acme", "collaborate") is False  # holds grants: judged by them alone
    assert await sm.check_permission("acme", "Query") is False
    assert await sm.validate_access("acme", "anything") is True  # no pattern entry: open while not strict
    sm.grant("star", "*")
    assert await sm.check_permission("star", "query") is False
    sm.grant_resource("beta", "swarm/task/*")
    sm.grant_resource("beta", "swarm/task/*")
    assert sm.resource_patterns("beta") == ["swarm/task/*", "swarm/task/*"]
    sm.set_strict(True)
    assert await sm.check_permission("beta", "query") is False  # no permission entry: strict refuses
    assert await sm.check_permission("acme", "query") is True
    got = sm.resource_patterns("beta")
    got.append("x")
    assert sm.resource_patterns("beta") == ["swarm/task/*", "swarm/task/*"]
    assert sm.resource_patterns("nobody", tenant="t9") == [] and "t9" not in sm._resources


@pytest.mark.parametrize("pattern, resource, ok", [
    ("*", "", True), ("swarm/task/*", "swarm/task/", True), ("swarm/task/*", "swarm/task/9", True),
    ("swarm/task/*", "swarm/task", False), ("a**", "ab", False), ("a**", "a*b", True), ("a*b", "axb", False),
    ("", "", True), ("", "x", False), ("Swarm/*", "swarm/x", False), ("été*", "été/1", True),
])
async def test_security_resource_patterns(pattern, resource, ok):
    sm = InMemorySecurityManager(strict=True)
    sm.grant_resource("o", pattern)
    assert await sm.validate_access("o", resource) is ok


async def test_security_tenants():
    sm = InMemorySecurityManager(strict=True)
    for tenant in ("t1", "t2"):
        for org in ("u1", "u2"):
            sm.grant(org, f"{tenant}-perm", tenant=tenant)
    assert await sm.check_permission("u1", "t1-perm", tenant="t1") is True
    assert await sm.check_permission("u1", "t1-perm", tenant="t2") is False
    sm.grant("", "query", tenant="")
    assert await sm.check_permission("", "query", tenant="") is True
    assert await sm.check_permission("", "query") is False
    with pytest.raises(ValueError, match=RESERVED):
        sm.grant("u1", "x", tenant="__default__")
    with pytest.raises(ValueError, match=RESERVED):
        await sm.check_permission("u1", "x", tenant="__default__")
    assert sm.namespaces() == {"t1": 1, "t2": 1, "": 1, "__default__": 1}
    await sm.check_permission("u1", "x", tenant="ghost")
    assert "ghost" not in sm._permissions and sm.audit_retained_for("ghost") == 1


@pytest.mark.parametrize("form", ["subclass", "patched class"])
async def test_security_decision_uses_overridden_audit_log(form):
    seen = []

    async def audit_log(self, event_type, actor, target, details, *, tenant=None):
        seen.append((event_type, actor, target, details, tenant))

    if form == "subclass":
        sm = type("Recording", (InMemorySecurityManager,), {"audit_log": audit_log})()
        assert await sm.check_permission("o", "p", tenant="t") is True
    else:
        sm = InMemorySecurityManager()
        with mock.patch.object(InMemorySecurityManager, "audit_log", audit_log):
            assert await sm.check_permission("o", "p", tenant="t") is True
    assert seen == [("check_permission", "o", "p", {"allowed": True}, "t")] and sm.get_audit_log(tenant="t") == []
    if form == "patched class":
        # undone: the store's own audit log takes the next decision
        assert await sm.check_permission("o", "p", tenant="t") is True
        assert len(seen) == 1 and len(sm.get_audit_log(tenant="t")) == 1


# ---- audit log --------------------------------------------------------------------------------------

async def write(sm, n, tenant=None, event="e"):
    for i in range(n):
        await sm.audit_log(event, "actor", f"t{i}", {"i": i}, tenant=tenant)


async def test_audit_entry_cap(caplog):
    sm = InMemorySecurityManager(max_audit_entries=3)
    with caplog.at_level(logging.WARNING, logger="quarlo.swarm.security.in_memory"):
        await write(sm, 3, tenant="acme")
        assert caplog.records == []
        await write(sm, 2, tenant="acme")
    # Writes 1-3 were t0, t1, t2 and writes 4-5 t0, t1 again: the newest three are kept.
    assert [e.details["i"] for e in sm.get_audit_log(tenant="acme")] == [2, 0, 1]
    assert (sm.audit_retained_for("acme"), sm.audit_dropped_for("acme")) == (3, 2)
    [record] = caplog.records
    assert record.msg.startswith("swarm audit log for namespace %r reached max_audit_entries=%d")
    assert record.args == ("acme", 3) and "'acme'" in record.getMessage()


async def test_audit_entry_cap_keeps_newest():
    sm = InMemorySecurityManager(max_audit_entries=3)
    for i in range(5):
        await sm.audit_log("e", "a", f"n{i}", {})
    assert [e.target for e in sm.get_audit_log()] == ["n2", "n3", "n4"]
    one = InMemorySecurityManager(max_audit_entries=1)
    await write(one, 4)
    assert [e.target for e in one.get_audit_log()] == ["t3"]


@pytest.mark.parametrize("cap", [None, 0, -2])
async def test_audit_caps_off(cap, caplog):
    sm = InMemorySecurityManager(max_audit_entries=cap, max_namespaces=cap)
    with caplog.at_level(logging.WARNING):
        for ns in ("a", "b", "c"):
            await write(sm, 5, tenant=ns)
    assert sm.namespaces() == {"a": 5, "b": 5, "c": 5} and caplog.records == []


async def test_audit_namespace_cap_drops_least_recently_written(caplog):
    sm = InMemorySecurityManager(max_namespaces=2)
    with caplog.at_level(logging.WARNING, logger="quarlo.swarm.security.in_memory"):
        await write(sm, 1, tenant="A")
        await write(sm, 2, tenant="B")
        sm.get_audit_log(tenant="B")  # reading protects nothing
        await write(sm, 1, tenant="A")
        await write(sm, 1, tenant="C")
    assert list(sm.namespaces()) == ["A", "C"]
    assert (sm.audit_namespaces_dropped, sm.audit_dropped_for("B"), sm.audit_retained_for("B")) == (1, 2, 0)
    [record] = caplog.records
    assert record.args == (2, "B", 2) and "namespace 'B' (2 entries)" in record.getMessage()
    await write(sm, 1, tenant="B")  # back with an empty log and its old count
    assert sm.get_audit_log(tenant="B")[0].target == "t0" and sm.audit_dropped_for("B") == 2
    # The default namespace is dropped like any other.
    await write(sm, 1)
    await write(sm, 1, tenant="Z")
    await write(sm, 1, tenant="Y")
    assert sm.audit_retained == 0 and sm._audit_dropped_by_ns["__default__"] == 1


async def test_audit_default_namespace_dropped_and_warned_again(caplog):
    sm = InMemorySecurityManager(max_audit_entries=1, max_namespaces=1)
    with caplog.at_level(logging.WARNING, logger="quarlo.swarm.security.in_memory"):
        await write(sm, 2)
        await write(sm, 1, tenant="x")
        await write(sm, 2)
    assert sm.audit_dropped == 3 and sm.audit_retained == 1
    overflow = [r for r in caplog.records if "max_audit_entries" in r.msg]
    assert [r.args[0] for r in overflow] == ["__default__", "__default__"]
    assert sm.audit_retained_for(None) + sm.audit_dropped_for(None) == 4


async def test_audit_paging_copies_and_refusals():
    sm = InMemorySecurityManager()
    nested = ["shared"]
    for i in range(5):
        await sm.audit_log("e", "a", f"n{i}", {"k": nested})
    page = lambda **kw: [e.target for e in sm.audit_entries(**kw)]  # noqa: E731
    assert page(offset=-5) == ["n0", "n1", "n2", "n3", "n4"]
    assert page(limit=0) == [] and page(limit=-1) == [] and page(offset=5) == []
    assert page(offset=1, limit=2) == ["n1", "n2"]
    got = sm.get_audit_log()[0]
    assert isinstance(got, AuditEntry) and got == AuditEntry("e", "a", "n0", {"k": nested})
    got.target = "changed"
    got.details["extra"] = 1
    got.details["k"].append("seen")
    again = sm.get_audit_log()[0]
    assert again.target == "n0" and "extra" not in again.details and again.details["k"] == ["shared", "seen"]
    assert sm.audit_entries(tenant="never") == [] and sm.audit_retained_for("never") == 0
    assert "never" not in sm.namespaces()
    with pytest.raises(ValueError, match=RESERVED):
        await sm.audit_log("e", "a", "t", {}, tenant="__default__")
    with pytest.raises(TypeError, match="got bytes"):
        sm.audit_entries(tenant=b"x")
    assert sm.audit_retained == 5 and sm.namespaces() == {"__default__": 5}
    with pytest.raises(TypeError, match="max_namespaces must be an int or None"):
        InMemorySecurityManager(max_namespaces=2.5)


@pytest.mark.parametrize("kwargs, targets", [
    ({"offset": 2 ** 64}, []),
    ({"offset": -(2 ** 64)}, ["n0", "n1", "n2"]),
    ({"limit": 2 ** 64}, ["n0", "n1", "n2"]),
    ({"offset": 1, "limit": -(2 ** 64)}, []),
])
async def test_audit_paging_past_any_length_saturates(kwargs, targets):
    sm = InMemorySecurityManager()
    for i in range(3):
        await sm.audit_log("e", "a", f"n{i}", {})
    assert [e.target for e in sm.audit_entries(**kwargs)] == targets


@pytest.mark.parametrize("kwargs, words", [
    ({"offset": "1"}, "offset must be an int, not str"),
    ({"offset": None}, "offset must be an int, not NoneType"),
    ({"limit": 1.5}, "limit must be an int, not float"),
    ({"offset": True, "limit": 1}, r"offset must be an int, not bool \(True\)"),  # True is no count
])
def test_audit_paging_refuses_what_is_not_an_int(kwargs, words):
    with pytest.raises(TypeError, match=words):
        InMemorySecurityManager().audit_entries(**kwargs)


async def test_audit_invariant_over_many_writes():
    import random
    rnd = random.Random(7)
    sm = InMemorySecurityManager(max_audit_entries=4, max_namespaces=3)
    written = {}
    for _ in range(500):
        ns = rnd.choice(["a", "b", "c", "d", "e", None])
        await sm.audit_log("e", "a", "t", {}, tenant=ns)
        written[ns] = written.get(ns, 0) + 1
    for ns, count in written.items():
        assert sm.audit_retained_for(ns) + sm.audit_dropped_for(ns) == count
    assert len(sm.namespaces()) <= 3 and all(v <= 4 for v in sm.namespaces().values())


# ---- session manager ---------------------------------------------------------------------------------

class Clock:
    def __init__(self, t=0.0):
        self.t = t

    def __call__(self):
        return self.t


def session(sid, status=SessionStatus.ACTIVE):
    return CollaborationSession(session_id=sid, status=status)


async def test_session_expiry_close_and_reference():
    clock = Clock(100.0)
    sm = InMemorySessionManager(session_timeout=10, clock=clock)
    assert isinstance(sm, SessionManager)
    s = session("s")
    await sm.create(s)
    clock.t = 110.0
    assert (await sm.get("s")) is s and s.status == SessionStatus.ACTIVE
    clock.t = 110.5
    assert (await sm.get("s")).status == SessionStatus.EXPIRED
    assert await sm.list_sessions("expired") == [s]
    await sm.close("s")
    assert s.status == SessionStatus.COMPLETED
    # Closed before any pass: completed, not expired.
    t = session("t")
    await sm.create(t)
    clock.t = 200.0
    await sm.close("t")
    assert t.status == SessionStatus.COMPLETED
    # Storing again under an id replaces the object in place and restarts the timeout.
    u1, u2 = session("u"), session("u")
    await sm.create(u1)
    clock.t = 205.0
    await sm.create(u2)
    clock.t = 214.0
    assert await sm.get("u") is u2 and u2.status == SessionStatus.ACTIVE
    assert list(sm.namespaces()["__default__"]) == ["s", "t", "u"]


@pytest.mark.parametrize("timeout", [None, 0, -1])
async def test_session_never_expires(timeout):
    clock = Clock()
    sm = InMemorySessionManager(session_timeout=timeout, clock=clock)
    await sm.create(session("s"))
    clock.t = 1e9
    assert (await sm.get("s")).status == SessionStatus.ACTIVE


async def test_session_soft_cap(caplog):
    sm = InMemorySessionManager(max_sessions=2)
    a, b = session("A"), session("B")
    await sm.create(a)
    await sm.create(b)
    await sm.close("A")
    b.status = SessionStatus.FAILED
    with caplog.at_level(logging.WARNING, logger="quarlo.swarm.session.in_memory"):
        await sm.create(session("C"))
    assert [x.session_id for x in await sm.list_sessions()] == ["B", "C"] and caplog.records == []
    sm3 = InMemorySessionManager(max_sessions=3)
    for sid in "ABC":
        await sm3.create(session(sid))
    await sm3.close("A")
    await sm3.close("C")
    await sm3.create(session("D"))
    await sm3.create(session("E"))
    assert [x.session_id for x in await sm3.list_sessions()] == ["B", "D", "E"]


async def test_session_over_cap_warns_once_and_terminal_newcomer_leaves(caplog):
    sm = InMemorySessionManager(max_sessions=2)
    await sm.create(session("A"), tenant="acme")
    await sm.create(session("B"), tenant="acme")
    with caplog.at_level(logging.WARNING, logger="quarlo.swarm.session.in_memory"):
        await sm.create(session("C"), tenant="acme")
        await sm.create(session("D"), tenant="acme")
    [record] = caplog.records
    assert record.args == (3, "acme", 2) and "namespace 'acme'" in record.getMessage()
    sm2 = InMemorySessionManager(max_sessions=2)
    await sm2.create(session("A"))
    await sm2.create(session("B"))
    caplog.clear()
    with caplog.at_level(logging.WARNING):
        await sm2.create(session("C", SessionStatus.COMPLETED))
    assert [x.session_id for x in await sm2.list_sessions()] == ["A", "B"] and caplog.records == []


async def test_session_namespaces_and_tenants():
    sm = InMemorySessionManager(max_namespaces=1)
    await sm.get("x", tenant="t0")
    await sm.close("x", tenant="t0")
    await sm.list_sessions(tenant="t0")
    assert sm.namespaces() == {}
    await sm.create(session("s"), tenant="t1")
    with pytest.raises(SwarmCapacityError) as err:
        await sm.create(session("s"), tenant="t2")
    assert err.value.details == {"resource": "session namespace", "limit": 1}
    await sm.create(session("d"))
    await sm.create(session("s2"), tenant="t1")
    assert list(sm.namespaces()) == ["t1", "__default__"]
    with pytest.raises(ValueError, match=RESERVED):
        await sm.get("s", tenant="__default__")
    snap = sm.namespaces()
    snap["t1"].clear()
    assert len(await sm.list_sessions(tenant="t1")) == 2
    # Two tenants, same ids: separate sessions.
    sm2 = InMemorySessionManager()
    for tenant in ("a", "b"):
        for sid in ("u1", "u2"):
            await sm2.create(session(sid), tenant=tenant)
    await sm2.close("u1", tenant="a")
    assert (await sm2.get("u1", tenant="b")).status == SessionStatus.ACTIVE
    assert [s.session_id for s in await sm2.list_sessions("completed", tenant="a")] == ["u1"]
    assert await sm2.list_sessions("completed", tenant="b") == []


async def test_policy_reads_rules_by_shape_and_many_conditions():
    from types import SimpleNamespace
    pm = InMemoryPolicyManager()
    await pm.add_rule(SimpleNamespace(rule_id="shape", rule_type="query", condition="tier >= 3", action="deny",
                                      priority=1, enabled=True, metadata={}))
    assert await pm.evaluate("query", {"tier": 4}) is False and await pm.evaluate("query", {"tier": 2}) is True
    # More distinct conditions than are kept parsed at once: answers stay those of a fresh parse.
    for i in range(5000):
        await pm.add_rule(rule(f"r{i}", "allow", condition=f"n == {i}", rule_type="many", priority=i))
    await pm.add_rule(rule("last", "deny", condition="n == -1", rule_type="many", priority=10**6))
    assert await pm.evaluate("many", {"n": 4999}) is True
    assert await pm.evaluate("many", {"n": -1}) is False
