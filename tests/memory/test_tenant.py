"""Tenant context, the access policy's scope rules and the cross-tenant matrix."""
import datetime as dt
import inspect
import itertools

import pytest

from quarlo.memory.record import MemoryRecord
from quarlo.memory.tenant import MemoryAccessPolicy, MemoryAuditEvent, TenantContext, _READ_OPERATIONS, _WRITE_OPERATIONS
from quarlo.memory.types import MemoryType

NOW = dt.datetime(2025, 1, 1, 12, 0, 0)
POLICY = MemoryAccessPolicy()
ALL_OPS = sorted(_READ_OPERATIONS) + sorted(_WRITE_OPERATIONS) + ["export", "Search"]
EVERY_PERMISSION = ["memory:admin", "memory:read:shared"] + ["memory:" + op for op in _WRITE_OPERATIONS]


def record(tenant="t1", user_id="u1", session_id=None, id="m1", **metadata):
    return MemoryRecord(id=id, content="c", memory_type=MemoryType.FACT, tenant=tenant, version=1,
                        metadata=dict(metadata), created_at=NOW, updated_at=NOW, user_id=user_id,
                        session_id=session_id)


def ctx(tenant="t1", user=None, session=None, org=None, perms=()):
    return TenantContext(tenant_id=tenant, user_id=user, session_id=session, organization_id=org,
                         permissions=list(perms))


def test_records_have_their_fields_and_fresh_lists():
    a, b = TenantContext("t"), TenantContext("t")
    a.permissions.append("memory:admin")
    assert b.permissions == [] and a.scope_user is False
    assert list(inspect.signature(TenantContext).parameters) == [
        "tenant_id", "user_id", "session_id", "organization_id", "permissions", "scope_user"]
    with pytest.raises(TypeError, match="tenant_id"):
        TenantContext()
    ev = MemoryAuditEvent("e", "memory.store", NOW, "t", "u", None, "m", "fact", "store", True, None, "r", "tr")
    assert ev.input_hash is None and ev.output_hash is None
    with pytest.raises(TypeError):
        MemoryAuditEvent("e", "memory.store", NOW)
    assert _READ_OPERATIONS == frozenset({"read", "get", "navigate", "list", "search"})
    assert _WRITE_OPERATIONS == frozenset({"store", "update", "delete", "archive", "restore", "feedback"})


def test_none_item_is_refused_even_for_admin():
    assert not any(POLICY.check(op, None, ctx(perms=EVERY_PERMISSION)) for op in ALL_OPS)


@pytest.mark.parametrize("scope", [None, "", "User", "SYSTEM", "team", 3])
def test_unknown_scope_values_refuse_everyone(scope):
    rec = record(scope=scope)
    owner = ctx(user="u1", session="s", org="o", perms=EVERY_PERMISSION)
    assert not any(POLICY.check(op, rec, owner) for op in ALL_OPS)


def test_system_scope_needs_admin_for_every_operation():
    rec = record(scope="system")
    assert all(POLICY.check(op, rec, ctx(user="x", perms=["memory:admin"])) for op in ALL_OPS)
    assert not POLICY.check("read", rec, ctx(user="u1", perms=EVERY_PERMISSION[1:]))


@pytest.mark.parametrize("metadata, context, granted", [
    ({"scope": "organization"}, ctx(org="o"), False),
    ({"scope": "organization", "organization_id": None}, ctx(org="o"), False),
    ({"scope": "organization", "organization_id": "o"}, ctx(org=None, perms=["memory:admin"]), False),
    ({"scope": "organization", "organization_id": "o"}, ctx(org="o"), True),
    ({"scope": "organization", "organization_id": "o"}, ctx(org="p", perms=["memory:admin"]), False),
])
def test_organization_scope(metadata, context, granted):
    rec = record(**metadata)
    assert {POLICY.check(op, rec, context) for op in ALL_OPS} == {granted}


def test_user_scope_owner_and_other_users():
    rec = record(user_id="u1")
    assert all(POLICY.check(op, rec, ctx(user="u1")) for op in ALL_OPS)
    other = lambda *perms: ctx(user="u2", perms=perms)
    assert not POLICY.check("search", rec, other("memory:admin"))
    assert POLICY.check("search", rec, other("memory:read:shared"))
    assert POLICY.check("delete", rec, other("memory:delete"))
    assert POLICY.check("delete", rec, other("memory:admin"))
    assert not POLICY.check("delete", rec, other("memory:update"))
    assert not POLICY.check("export", rec, other("memory:read:shared", "memory:delete"))
    assert POLICY.check("export", rec, other("memory:admin"))
    # Case matters for operation names and permissions: "Search" is in neither set.
    assert not POLICY.check("Search", rec, other("memory:read:shared"))
    assert POLICY.check("Search", rec, other("memory:admin"))
    assert not POLICY.check("delete", rec, other("memory:Delete", "memory:*", "memory"))


def test_record_without_user_has_no_owner_among_userless_contexts():
    rec = record(user_id="")
    assert not POLICY.check("read", rec, ctx(user=None))
    assert POLICY.check("read", rec, ctx(user=None, perms=["memory:read:shared"]))
    assert POLICY.check("read", rec, ctx(user=""))


@pytest.mark.parametrize("record_session, context_session, granted", [
    ("s1", "s1", True), ("s1", "s2", False), (None, "s1", False), ("s1", None, False), (None, None, False)])
def test_session_scope(record_session, context_session, granted):
    rec = record(session_id=record_session, scope="session")
    context = ctx(user="u1", session=context_session, perms=EVERY_PERMISSION)
    assert {POLICY.check(op, rec, context) for op in ALL_OPS} == {granted}


def test_cross_tenant_matrix():
    """Two tenants with two users each and the same record ids: whatever the scope, the ids and the
    permissions held, no operation is ever granted on the other tenant's record."""
    tenants, users = ["acme", "globex"], ["alice", "bob"]
    scopes = [{}, {"scope": "system"}, {"scope": "organization", "organization_id": "org"},
              {"scope": "session"}]
    records = {(t, u, i): record(tenant=t, user_id=u, session_id="sess", id="m%d" % i, **s)
               for t, u in itertools.product(tenants, users) for i, s in enumerate(scopes)}
    contexts = {(t, u): ctx(tenant=t, user=u, session="sess", org="org", perms=EVERY_PERMISSION)
                for t, u in itertools.product(tenants, users)}
    granted_own = 0
    for (ct, cu), context in contexts.items():
        for (rt, ru, i), rec in records.items():
            answers = {op: POLICY.check(op, rec, context) for op in ALL_OPS}
            if ct != rt:
                assert not any(answers.values()), (ct, cu, rt, ru, i)
            else:
                granted_own += sum(answers.values())
    # Within a tenant the same contexts are granted (every scope's rule admits them here).
    assert granted_own == len(contexts) * len(users) * len(scopes) * len(ALL_OPS)


def test_check_signature_and_argument_errors():
    assert list(inspect.signature(MemoryAccessPolicy.check).parameters) == ["self", "operation", "item", "context"]
    with pytest.raises(TypeError, match="context"):
        POLICY.check("read", None)
