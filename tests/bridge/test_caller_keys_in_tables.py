"""A caller's str subclass as an id or a tenant, whose __hash__ and __eq__ call back into the very
store it is being filed in (saves, deletes and listings from inside, growing the store's tables
meanwhile): the stores match such keys by their text, so none of that code runs inside their
lookups and writes, nothing is lost or doubled and the answers are those of plain str keys. Each
case runs in a child: a write through a slot that such code moved is a crash."""
import asyncio
import json
import subprocess
import sys
import textwrap

import pytest

CHILD_HEAD = textwrap.dedent('''
    import datetime as dt, json, sys


    def now(awaitable):
        """The in-memory stores finish in their first step."""
        try:
            awaitable.__await__().send(None)
        except StopIteration as done:
            return done.value
        raise AssertionError("suspended")


    class Hostile(str):
        """A key whose hash and == run the next hook queued, once: code that reaches the store."""

        calls = 0
        hooks = []

        def _run(self):
            Hostile.calls += 1
            if Hostile.hooks:
                Hostile.hooks.pop()()

        def __hash__(self):
            self._run()
            return str.__hash__(self)

        def __eq__(self, other):
            self._run()
            return str.__eq__(self, other)

        __ne__ = str.__ne__

        def __del__(self):
            # A finaliser that reaches the store wherever a key is let go of (not counted: the
            # caller's own keys die in the caller's code too).
            if Hostile.hooks:
                Hostile.hooks.pop()()


    def queue(hook, rounds=8):
        Hostile.hooks = [hook] * rounds
''')

CASES = {
    "checkpoint_store": '''
        from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
        store = InMemoryCheckpointManager()
        saved = {}
        n = [0]

        def busy():  # new workflows (the store's tables grow), a delete and a listing of ours
            for _ in range(40):
                n[0] += 1
                wid = "x%d" % n[0]
                saved.setdefault((wid, None), []).append(now(store.save_checkpoint(wid, {"n": n[0]})))
            now(store.delete_checkpoints("x%d" % n[0]))
            saved.pop(("x%d" % n[0], None))
            now(store.list_checkpoints("w0", tenant_id="t"))

        for r in range(30):
            for tenant in (Hostile("t"), None):
                queue(busy)
                wid = Hostile("w%d" % (r % 5))
                key = (str(wid), None if tenant is None else "t")
                saved.setdefault(key, []).append(now(store.save_checkpoint(wid, {"r": r}, tenant_id=tenant)))
            queue(busy)
            now(store.load_latest(Hostile("w%d" % (r % 5)), tenant_id=Hostile("t")))
            if r % 7 == 6:
                queue(busy)
                gone = now(store.delete_checkpoints(Hostile("w%d" % (r % 5)), tenant_id=Hostile("t")))
                assert gone == len(saved.pop(("w%d" % (r % 5), "t"))), gone
        calls = Hostile.calls
        Hostile.hooks = []
        for (wid, tenant), ids in saved.items():
            listed = now(store.list_checkpoints(wid, tenant_id=tenant))
            mine = [i for i in listed if now(store.load_checkpoint(i, tenant_id=tenant)) is not None]
            assert set(ids) <= set(mine), (wid, tenant, ids, listed)
        view = store._by_workflow
        assert sorted(view) == sorted({w for w, _ in saved}), sorted(view)
        assert all(type(w) is Hostile for w in view if w.startswith("w")), [type(w) for w in view]
    ''',
    "checkpoint_view": '''
        from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
        store = InMemoryCheckpointManager()
        for i in range(20):
            now(store.save_checkpoint(Hostile("w%d" % i), {"i": i}))
        before = {w: list(ids) for w, ids in store._by_workflow.items()}

        def busy():  # filing a caller's id in the view runs its hash: it saves new workflows meanwhile
            for j in range(200):
                now(store.save_checkpoint("y%d-%d" % (len(Hostile.hooks), j), {}))
        queue(busy, rounds=10)
        view = store._by_workflow
        assert {w: view[w] for w in before} == before
        calls = 0  # the view is the caller's dict, keyed by the caller's ids: their hash runs there
    ''',
    "consensus_engine": '''
        from quarlo.swarm import Proposal
        from quarlo.swarm.consensus import InMemoryConsensusEngine
        engine = InMemoryConsensusEngine()
        filed = {}

        def busy():  # new namespaces (the engine's list of tables grows) and proposals of ours
            k = len(filed)
            for j in range(20):
                ns, pid = "n%d-%d" % (k, j), "q%d" % j
                now(engine.propose(Proposal(proposal_id=pid), tenant=ns))
                filed.setdefault(ns, set()).add(pid)

        for r in range(40):
            queue(busy)
            ns = Hostile("A%d" % (r % 3))
            now(engine.propose(Proposal(proposal_id=Hostile("p%d" % r)), tenant=ns))
            filed.setdefault(str(ns), set()).add("p%d" % r)
            queue(busy)
            assert now(engine.get_result(Hostile("p%d" % r), tenant=Hostile("A%d" % (r % 3)))) is not None
        calls = Hostile.calls
        Hostile.hooks = []
        got = {ns: ids for ns, ids in engine.namespaces().items() if ns != "__default__"}
        assert got == filed, (sorted(got), sorted(filed))
    ''',
    "memory_backend": '''
        from quarlo.memory.backend import InMemoryBackend
        from quarlo.memory.record import MemoryRecord
        from quarlo.memory.types import MemoryType
        s = InMemoryBackend()
        at = dt.datetime(2026, 1, 1)
        live = set()

        def record(rid, tenant):
            return MemoryRecord(id=rid, content="c", tenant=tenant, created_at=at, updated_at=at,
                                memory_type=MemoryType.FACT, version=1, metadata={})

        def busy():  # the store's table grows, and records of ours come and go
            k = len(live)
            for j in range(300):
                now(s.put(record("m%d-%d" % (k, j), "t")))
                live.add(("t", "m%d-%d" % (k, j)))
            now(s.delete("m%d-0" % k, "t"))
            live.discard(("t", "m%d-0" % k))

        for r in range(30):
            queue(busy)
            now(s.put(record(Hostile("h%d" % (r % 10)), Hostile("t"))))
            live.add(("t", "h%d" % (r % 10)))
            queue(busy)
            assert now(s.get(Hostile("h%d" % (r % 10)), Hostile("t"))) is not None
            if r % 9 == 8:
                queue(busy)
                assert now(s.delete(Hostile("h%d" % (r % 10)), Hostile("t"))) is True
                live.discard(("t", "h%d" % (r % 10)))
        calls = Hostile.calls
        Hostile.hooks = []
        got = [(r.tenant, r.id) for r in now(s.entries())]
        assert sorted(got) == sorted(live) and len(got) == len(set(got)), (len(got), len(live))
    ''',
    "plan_registry": '''
        from quarlo.runtime.planning import contracts as c
        from quarlo.runtime.planning.registry import InMemoryPlanRegistry
        reg = InMemoryPlanRegistry()
        want = {}

        def plan(pid, n):
            return c.ExecutionPlan(pid, "g%d" % n, [], {}, "sequential")

        def busy():
            k = len(want)
            for j in range(100):
                want["z%d-%d" % (k, j)] = "g0"
                reg.register(plan("z%d-%d" % (k, j), 0))

        for r in range(30):
            queue(busy)
            reg.register(plan(Hostile("p%d" % (r % 7)), r))
            want["p%d" % (r % 7)] = "g%d" % r
            queue(busy)
            assert reg.get(Hostile("p%d" % (r % 7))).goal_id == "g%d" % r
        calls = Hostile.calls
        Hostile.hooks = []
        got = {p.id: p.goal_id for p in reg.search()}
        assert got == want, (len(got), len(want))
    ''',
    # Stores of dicts keyed by the caller's own objects (their hash runs by design): a tenant's or an
    # organization's entry made while that hash files one for the same key keeps what was filed.
    "security_manager": '''
        from quarlo.swarm.security import InMemorySecurityManager
        sec = InMemorySecurityManager()
        granted = []
        at = {}

        def busy():  # grants for the same organization and tenant as the call it runs in
            org, tenant = at["now"]
            k = len(granted)
            sec.grant(org, "inner%d" % k, tenant=tenant)
            sec.grant_resource(org, "inner/%d" % k, tenant=tenant)
            granted.append((org, "inner%d" % k, tenant))

        def skip():
            pass

        for r in range(12):
            at["now"] = ("o%d" % r, "A%d" % r)  # both new: each is looked up, then filed
            for call, perm in ((sec.grant, "p%d" % r), (sec.grant_resource, "p/%d" % r)):
                Hostile.hooks = [busy, skip, busy, skip]  # run by the filings' hashes, not the looks'
                call(Hostile("o%d" % r), perm, tenant=Hostile("A%d" % r))
            granted.append(("o%d" % r, "p%d" % r, "A%d" % r))
        Hostile.hooks = []
        lost = [g for g in granted if not now(sec.check_permission(g[0], g[1], tenant=g[2]))]
        lost += [g for g in granted if g[1].replace("p", "p/", 1).replace("inner", "inner/", 1)
                 not in sec.resource_patterns(g[0], tenant=g[2])]
        assert lost == [], lost
        calls = 0
    ''',
    "organization_registry": '''
        from quarlo.swarm import OrganizationDescriptor
        from quarlo.swarm.registry import InMemoryAgentOrganizationRegistry
        reg = InMemoryAgentOrganizationRegistry()
        filed = set()
        at = {}

        def busy():  # a registration in the same new namespace as the call it runs in
            tenant = at["now"]
            now(reg.register(OrganizationDescriptor(organization_id="inner-" + tenant), tenant=tenant))
            filed.add((tenant, "inner-" + tenant))

        for r in range(12):
            at["now"] = "A%d" % r
            Hostile.hooks = [busy, lambda: None]  # run by the filing's hash, not the look's
            now(reg.register(OrganizationDescriptor(organization_id="o%d" % r), tenant=Hostile("A%d" % r)))
            filed.add(("A%d" % r, "o%d" % r))
        Hostile.hooks = []
        got = {(t, d.organization_id) for t in {t for t, _ in filed} for d in now(reg.list_organizations(tenant=t))}
        assert got == filed, sorted(filed - got)
        calls = 0
    ''',
    "conversation_store": '''
        from quarlo.runtime.agent.conversation import InMemoryConversationManager
        conv = InMemoryConversationManager()
        at = {}

        def busy():  # a message of the same new conversation, added from inside its id's hash
            now(conv.add_message(at["now"], {"n": "inner"}))

        for r in range(12):
            at["now"] = "c%d" % r
            Hostile.hooks = [busy, lambda: None]  # run by the filing's hash, not the look's
            now(conv.add_message(Hostile("c%d" % r), {"n": "outer"}))
        Hostile.hooks = []
        got = {c: sorted(m["n"] for m in now(conv.get_history(c, 0))) for c in ("c%d" % r for r in range(12))}
        assert all(v == ["inner", "outer"] for v in got.values()), got
        calls = 0
    ''',
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_keys_that_call_back_into_the_store_run_nothing_inside_its_tables(case):
    code = CHILD_HEAD + textwrap.dedent(CASES[case]) + "\nprint(json.dumps({'calls': calls}))\n"
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr[-3000:]
    # No key's code ran inside a store's own tables (a finaliser included).
    assert json.loads(child.stdout.splitlines()[-1]) == {"calls": 0}


class Unhashable(str):
    """A str subclass that made itself unhashable (an __eq__ of its own and no __hash__)."""

    def __eq__(self, other):
        return str.__eq__(self, other)


def _plan(plan_id):
    from quarlo.runtime.planning.contracts import ExecutionPlan

    return ExecutionPlan(plan_id, "g", [], {}, "sequential")


def _file_plan(key):
    from quarlo.runtime.planning.registry import InMemoryPlanRegistry

    registry = InMemoryPlanRegistry()
    registry.register(_plan("first"))  # the table exists: the refusal is not only an empty table's
    registry.register(_plan(key))


def _propose(key):
    from quarlo.swarm import InMemoryConsensusEngine, Proposal

    async def main():
        engine = InMemoryConsensusEngine()
        await engine.propose(Proposal(proposal_id="first"))
        await engine.propose(Proposal(proposal_id=key))

    asyncio.run(main())


@pytest.mark.parametrize("file", [_file_plan, _propose], ids=["plans", "proposals"])
def test_an_unhashable_str_subclass_is_refused_as_a_dict_refuses_it(file):
    with pytest.raises(TypeError, match="unhashable"):
        {Unhashable("k"): 1}
    with pytest.raises(TypeError, match="unhashable"):
        file(Unhashable("k"))
