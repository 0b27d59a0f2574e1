"""The package's tables keyed by a caller's data (organizations of a mailbox, capabilities, models,
memory links, graph entities, tenants, the in-memory memory store's records, plans, evaluation results,
predictions and their evidence, a workflow runtime's runs and the checkpoints' index, a consensus engine's
proposals, a conflict resolver's conflicts, a messaging runtime's open requests) grow a few entries an insertion: filling one a call at a time
makes each of its growths a run of small steps (the stepped tables' figures count the growths and
the most entries one insertion moved), and what the calls answer afterwards is what they answered
before."""

import gc
import math

import pytest

import quarlo._bridge_testing as b

N = 20000


def growths_needed(n):
    # From 8 buckets, one growth per doubling until the table holds n entries (one bucket each).
    return int(math.log2(n / 8))


async def fill_mailbox(n):
    from quarlo.swarm.communication.in_memory import InMemoryCommunicationRuntime
    from quarlo.swarm.types.models import Message, MessageEnvelope

    rt = InMemoryCommunicationRuntime()
    for i in range(n):
        await rt.send(MessageEnvelope(Message(message_id="m%d" % i, sender_id="s", receiver_id="o%d" % i,
                                              content={"i": i}), ttl=1e9))

    async def check():
        for i in (0, 777, n - 1):
            got = await rt.get_messages("o%d" % i)
            assert [(m.message_id, m.content) for m in got] == [("m%d" % i, {"i": i})]
        assert len(await rt.get_messages("s")) == n
        assert await rt.get_messages("nobody") == []
    return check


async def fill_capabilities(n):
    from quarlo.capabilities.descriptor import CapabilityCategory, CapabilityDescriptor
    from quarlo.capabilities.registry import CapabilityRegistry

    r = CapabilityRegistry()
    for i in range(n):
        r.register(CapabilityDescriptor("c%d" % i, "1", CapabilityCategory.EMBEDDING, "o", "d"), [])

    async def check():
        r.unregister("c5")
        assert r.list() == ["c%d" % i for i in range(n) if i != 5]
        assert r.get("c%d" % (n - 1)).name == "c%d" % (n - 1)
    return check


async def fill_models(n):
    from quarlo.runtime.model.contracts.metadata import ModelInfo
    from quarlo.runtime.model.metadata.registry import ModelMetadataRegistry

    r = ModelMetadataRegistry()
    models = [ModelInfo("m%d" % i, provider="p%d" % (i % 3)) for i in range(n)]
    for m in models:
        r.register(m)

    async def check():
        assert r.list_models() == [m for k in range(3) for m in models if m.provider == "p%d" % k]
        assert r.get("m%d" % (n - 2), "p%d" % ((n - 2) % 3)) is models[n - 2]
    return check


async def fill_memory_links(n):
    from quarlo.memory.graph import MemoryGraph

    g = MemoryGraph()
    for i in range(n):
        await g.create("r%d" % i, "r%d" % (i + 1), "related_to")

    async def check():
        got = await g.get_relationships("r%d" % (n // 2), direction="both")
        assert [(x["source"], x["target"]) for x in got] == [("r%d" % (n // 2), "r%d" % (n // 2 + 1)),
                                                             ("r%d" % (n // 2 - 1), "r%d" % (n // 2))]
        assert g.node_count == 2 * n and g.edge_count == n
    return check


async def fill_graph_entities(n):
    from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore

    g = InMemoryGraphStore()
    for i in range(n):
        await g.upsert_entity("E%d" % i)
        await g.add_membership("e0", "c%d" % i)

    async def check():
        assert await g.entity_ids() == sorted("e%d" % i for i in range(n))
        got = await g.chunks_for_entities({"e0": 1.0})
        assert list(got) == ["c%d" % i for i in range(n)]
    return check


async def fill_store_tenants(n, kind):
    from quarlo.runtime.knowledge import InMemoryContentStore, InMemoryVectorStore

    store = InMemoryVectorStore() if kind == "vector" else InMemoryContentStore()
    for i in range(n):
        await store.store("k", [float(i), 1.0] if kind == "vector" else "text %d" % i, {"i": i}, tenant="t%d" % i)

    async def check():
        assert list(store._buckets) == ["t%d" % i for i in range(n)]
        got = await store.get("k", tenant="t%d" % (n - 1))
        assert got is not None
    return check


async def fill_one_call_tables(n, kind):
    # One call whose own table (ids seen, targets summed, nodes visited) grows to n.
    if kind == "traverse":
        from quarlo.memory.graph import MemoryGraph

        g = MemoryGraph()
        for i in range(n):
            await g.create("r%d" % i, "r%d" % (i + 1), "related_to")
        before = b.stepped_table_counts()[0]
        got = await g.traverse("r0", depth=n)
    else:
        from quarlo.runtime.knowledge.graph_store import InMemoryGraphStore

        g = InMemoryGraphStore()
        for i in range(n):
            await g.upsert_entity("e%d" % i)
            await g.upsert_relation("hub", "e%d" % i, "rel")
        before = b.stepped_table_counts()[0]
        got = (await g.resolve_entities(["E%d" % i for i in range(n)] + ["e0"]), await g.export_edges())
    grown = b.stepped_table_counts()[0] - before

    async def check():
        assert grown >= growths_needed(n), grown
        if kind == "traverse":
            assert [(x["id"], x["depth"]) for x in got] == [("r%d" % (i + 1), i + 1) for i in range(n)]
        else:
            assert got[0] == ["e%d" % i for i in range(n)]
            assert got[1] == [("hub", "e%d" % i, 1.0) for i in range(n)]
    return check


async def fill_conflict_pairs(n):
    # One detection over organizations that all claim one capability: a pair seen per two of them.
    from quarlo.swarm import InMemoryAgentOrganizationRegistry, OrganizationDescriptor
    from quarlo.swarm.conflict import InMemoryConflictResolver

    orgs = math.isqrt(2 * n) + 1
    reg = InMemoryAgentOrganizationRegistry()
    for i in range(orgs):
        await reg.register(OrganizationDescriptor(organization_id="o%03d" % i,
                                                  metadata={"exclusive_capabilities": ["x"]}))
    r = InMemoryConflictResolver(reg)
    found = await r.detect()

    async def check():
        want = [("o%03d" % i, "o%03d" % j) for i in range(orgs) for j in range(i + 1, orgs)]
        assert [(c.organization_a, c.organization_b) for c in found] == want
        assert [c.conflict_id for c in await r.detect()] == [c.conflict_id for c in found]  # every pair seen
    return check


async def fill_memory_records(n):
    # Records filed in two tenants, one replaced in place and a few deleted: reads answer in first-filing
    # order, as a dict of (tenant, id) would.
    import datetime

    from quarlo.memory.backend import InMemoryBackend
    from quarlo.memory.record import MemoryRecord
    from quarlo.memory.types import MemoryType

    now = datetime.datetime.now()

    def rec(i, tenant, content="n"):
        return MemoryRecord(id="r%d" % i, content=content, memory_type=MemoryType.FACT, tenant=tenant, version=1,
                            metadata={}, created_at=now, updated_at=now)

    s, plain = InMemoryBackend(), {}
    for i in range(n):
        r = rec(i, "ab"[i % 2])
        await s.put(r)
        plain[(r.tenant, r.id)] = r
    replaced = rec(4, "a", "again")
    await s.put(replaced)
    plain[("a", "r4")] = replaced
    for i in (0, 7, n - 1):
        assert await s.delete("r%d" % i) is True
        del plain[("ab"[i % 2], "r%d" % i)]

    async def check():
        assert await s.query(tenant="a") == [r for (t, _), r in plain.items() if t == "a"]
        assert await s.entries() == list(plain.values())
        assert await s.get("r4", "a") is replaced and await s.get("r7") is None and await s.get("r9") is plain[("b", "r9")]
        assert await s.count() == len(plain) and await s.tenants() == ["a", "b"]
        assert await s.clear("b") == n // 2 - 2 and await s.clear() == n // 2 - 1 and await s.count() == 0
    return check


async def fill_plans(n):
    # Plans registered by id, one registered again in place, revisions found by parent id.
    from quarlo.runtime.planning.contracts import ExecutionPlan
    from quarlo.runtime.planning.registry import InMemoryPlanRegistry

    r = InMemoryPlanRegistry()
    plans = [ExecutionPlan("p%d" % i, "g", [], {}, "sequential", metadata={"tags": ["t%d" % (i % 2)]},
                           parent_plan_id="p0" if i % 1000 == 999 else None) for i in range(n)]
    for p in plans:
        r.register(p)
    again = ExecutionPlan("p4", "g", [], {}, "sequential", metadata={"tags": ["t1"]})
    r.register(again)
    plans[4] = again

    async def check():
        assert r.search() == plans and r.get("p4") is again and r.get("nobody") is None
        assert r.search(["t1"]) == [p for i, p in enumerate(plans) if i % 2 or i == 4]
        assert r.list_versions("p0") == [plans[0]] + [p for i, p in enumerate(plans) if i % 1000 == 999]
    return check


async def fill_evaluations(n):
    # Results filed by evaluation id, one replaced in place, one removed and filed again at the end.
    from quarlo.runtime.evaluation.registry import InMemoryEvaluationRegistry

    r, plain = InMemoryEvaluationRegistry(), {}
    for i in range(n):
        r.register("e%d" % i, i)
        plain["e%d" % i] = i
    r.register("e3", "again")
    plain["e3"] = "again"
    assert r.remove("e5") == 5 and r.remove("e5") is None
    del plain["e5"]
    r.register("e5", None)
    plain["e5"] = None

    async def check():
        assert r.list_names() == list(plain) and r.all() == list(plain.values())
        assert r.count() == n and r.has("e5") and not r.has("nobody") and r.get("e3") == "again"
        with pytest.raises(TypeError, match="unhashable type: 'list'"):
            r.has([])
    return check


async def fill_predictions(n):
    # Predictions filed with a row of evidence each (an operation replayed once), in two namespaces.
    import datetime as dt

    from quarlo.runtime.prediction import BasisRef, Evidence, EvidenceGrade, Falsifier, Prediction
    from quarlo.runtime.prediction.in_memory import InMemoryPredictionStore

    t = dt.datetime(2026, 5, 1, 12)
    s = InMemoryPredictionStore()
    preds = []
    for i in range(n):
        made = t + dt.timedelta(seconds=n - i)  # filed newest first
        p = Prediction("p%d" % i, "__default__", "q", "h", Falsifier("exact", "up", None, ("m",)), ("a",),
                       (BasisRef("d", "1"),), None, made, made + dt.timedelta(days=1),
                       made, "ann", "user")
        await s.put(p)
        preds.append(p)
        assert await s.append_evidence("p%d" % i, Evidence(99, EvidenceGrade.CONFIRMED, "obs", "m", "", "up", t, t,
                                                            1.0, "op")) == i + 1
    assert await s.append_evidence("p7", Evidence(99, EvidenceGrade.OBSERVED, "obs", "m", "", "down", t, t, 1.0,
                                                  "op")) == 8
    await s.put(preds[0], tenant="other")

    async def check():
        assert await s.list_by_status(None) == preds[::-1]
        assert await s.get("p%d" % (n - 1)) is preds[-1] and await s.get("nobody") is None
        assert [(e.seq, e.content) for e in await s.list_evidence("p7")] == [(8, "up")]
        assert await s.list_by_status(None, tenant="other") == [preds[0]]
    return check


async def fill_workflow_runs(n):
    # Runs of one workflow, each of a tenant of its own: who owns a run and its latest checkpoint
    # are filed by the run's id, and the store's index by workflow id and by tenant grows with them.
    from quarlo.runtime.workflow.checkpoint import InMemoryCheckpointManager
    from quarlo.runtime.workflow.contracts import NodeDefinition, NodeOutput, WorkflowDefinition, WorkflowRequest
    from quarlo.runtime.workflow.engine import WorkflowEngine
    from quarlo.runtime.workflow.runtime import WorkflowRuntime

    class Step:
        node_type = "step"

        async def validate(self, node):
            return True

        async def execute(self, node, context):
            return NodeOutput(node.name, True, {"v": node.name})

    engine = WorkflowEngine()
    engine.register_executor(Step())
    store = InMemoryCheckpointManager()
    rt = WorkflowRuntime(engine=engine, checkpoint_manager=store)
    await rt.register_workflow(WorkflowDefinition("wf", "1", "", [NodeDefinition("a", "step")], []))
    results = [await rt.execute(WorkflowRequest("wf", tenant_id="t%d" % i, metadata={"workflow_id": "w%d" % i}))
               for i in range(n)]

    async def check():
        assert [r.metadata["workflow_id"] for r in results] == ["w%d" % i for i in range(n)]
        last = "w%d" % (n - 1)
        assert (await rt.get_status(last, tenant_id="t%d" % (n - 1))).workflow_id == last
        assert await rt.get_status(last, tenant_id="t0") is None
        assert await store.list_checkpoints("w5", tenant_id="t5") == (await store.list_checkpoints("w5"))
        assert await store.list_checkpoints("w5", tenant_id="t6") == []
        assert await store.delete_checkpoints("w5") >= 1 and await store.load_latest("w5") is None
        assert await store.load_latest("w6", tenant_id="t6") is not None
        # Other tables grow with runs too (a run's own, the checkpoints'): the runs' own tables are
        # told apart as no dict of the runs among what the runtime and the store hold (but the
        # runtime's `_instances`, `_controls` and `_tasks`, handed out as they are).
        handed_out = (rt._instances, rt._controls, rt._tasks)
        for holder in (rt, store):
            held = [len(o) for o in gc.get_referents(holder) if type(o) is dict and not any(o is d for d in handed_out)]
            assert max(held, default=0) < 8, (type(holder).__name__, held)
    return check


async def fill_consensus_proposals(n):
    # Proposals of one namespace and their ballots, a cap that evicts decided ones oldest first, and
    # another namespace beside them: answers as before.
    from quarlo.swarm import ConsensusError, Proposal, Vote
    from quarlo.swarm.consensus import InMemoryConsensusEngine

    e = InMemoryConsensusEngine(max_proposals=n - 2)
    for i in range(n):
        assert await e.propose(Proposal(proposal_id="p%d" % i, content={"i": i})) == "p%d" % i
    await e.propose(Proposal(proposal_id="p3", content={"again": 1}))  # the first proposal stays
    await e.vote(Vote(proposal_id="p3", organization_id="a", vote_value="yes"))
    await e.vote(Vote(proposal_id="p3", organization_id="a", vote_value="no"))  # replaces a's ballot
    await e.vote(Vote(proposal_id="p%d" % (n - 1), organization_id="b", vote_value="yes"))
    await e.propose(Proposal(proposal_id="x"), tenant="other")

    async def check():
        got = await e.get_result("p3")
        assert (got.decision, got.reached, got.total_votes) == ("no", True, 1)
        assert (await e.get_result("p%d" % (n - 1))).decision == "yes"
        with pytest.raises(ConsensusError, match="^unknown proposal: p5$"):
            await e.vote(Vote(proposal_id="p5", organization_id="a", vote_value="yes"), tenant="other")
        with pytest.raises(TypeError, match="unhashable"):
            await e.get_result(["p1"], tenant="nobody")
        await e.propose(Proposal(proposal_id="late"))  # over the cap: the decided p3 goes, then p(n-1)
        await e.propose(Proposal(proposal_id="later"))
        spaces = e.namespaces()
        assert list(spaces) == ["__default__", "other"] and spaces["other"] == {"x"}
        assert spaces["__default__"] == {"p%d" % i for i in range(n) if i not in (3, n - 1)} | {"late", "later"}
        with pytest.raises(ConsensusError, match="^unknown proposal: p3$"):
            await e.get_result("p3")
        assert (await e.get_result("p4")).total_votes == 0
    return check


async def fill_open_requests(n):
    # Requests left open under their correlation ids, some without a time to live: a taken id is
    # refused, a reply reaches its requester, and a sweep past the deadlines closes the others.
    from quarlo.swarm import CommunicationError, InMemoryCommunicationRuntime, Message, MessageEnvelope, MessageType

    now = [100.0]
    rt = InMemoryCommunicationRuntime(None, lambda: now[0])

    def request(cid, ttl=50.0, sender="a"):
        return MessageEnvelope(Message(sender_id=sender, receiver_id="b", message_type=MessageType.REQUEST_RESPONSE,
                                       correlation_id=cid), ttl=ttl)

    for i in range(n):
        await rt.send(request("c%d" % i, None if i % 1000 == 7 else 50.0))

    async def check():
        with pytest.raises(CommunicationError, match="^correlation 'c5' is already awaiting a reply"):
            await rt.send(request("c5"))
        await rt.reply(MessageEnvelope(Message(sender_id="b", receiver_id="a", content={"n": 1})), "c%d" % (n - 1))
        assert (await rt.await_reply("c%d" % (n - 1), "a")).content == {"n": 1}
        with pytest.raises(CommunicationError) as err:
            await rt.await_reply("c%d" % (n - 1), "a")
        assert err.value.code == "CORRELATION_NOT_PENDING"
        now[0] = 1000.0
        rt.sweep()
        for i in (0, 6, n - 2):
            with pytest.raises(CommunicationError):
                await rt.reply(MessageEnvelope(Message(sender_id="b", receiver_id="a")), "c%d" % i)
        await rt.reply(MessageEnvelope(Message(sender_id="b", receiver_id="a", content={"n": 7})), "c7")
        assert (await rt.await_reply("c7", "a")).content == {"n": 7}  # no deadline: still open
        await rt.send(request("c5"))  # closed by the sweep: the id is free again
    return check


async def fill_conflicts(n):
    # Conflicts filed one a call under a cap that evicts settled ones oldest first (their resolution
    # records with them), one settled by a human decision: listings answer as before.
    from quarlo.swarm import ConflictResolutionError
    from quarlo.swarm.conflict import InMemoryConflictResolver
    from quarlo.swarm.types.models import Conflict

    r = InMemoryConflictResolver(max_conflicts=n - 1)
    made = [Conflict(conflict_id="c%d" % i, organization_a="o%d" % (i % 3), organization_b="z") for i in range(n)]
    for c in made:
        r.add_conflict(c)
    again = Conflict(conflict_id="c1", organization_a="o9", organization_b="z")
    r.add_conflict(again)  # in c1's place
    r.add_conflict(Conflict(conflict_id="x", organization_a="a", organization_b="b"), tenant="other")

    async def check():
        await r.record_human_resolution("c4", "o1", "ops")
        assert (await r.resolve("c4", "human")).resolution == "o1"
        with pytest.raises(ConflictResolutionError, match="^unknown conflict: c4$"):
            await r.resolve("c4", "human", tenant="other")
        with pytest.raises(TypeError, match="unhashable"):
            await r.record_human_resolution(["c4"], "o1", tenant="nobody")
        assert await r.get_conflicts() == [again if c.conflict_id == "c1" else c for c in made]
        late = Conflict(conflict_id="late")
        r.add_conflict(late)  # over the cap: the settled c4 goes
        kept = [again if c.conflict_id == "c1" else c for c in made if c.conflict_id != "c4"]
        assert await r.get_conflicts() == kept + [late]
        assert [c.conflict_id for c in await r.detect(["o2"])] == [c.conflict_id for c in kept if c.organization_a == "o2"]
        spaces = r.namespaces()
        assert list(spaces) == ["__default__", "other"] and spaces["other"] == {"x"}
        assert spaces["__default__"] == {c.conflict_id for c in kept} | {"late"}
        with pytest.raises(ConflictResolutionError, match="^unknown conflict: c4$"):
            await r.resolve("c4", "human")
    return check


CASES = {
    "mailbox_organizations": fill_mailbox,
    "capabilities": fill_capabilities,
    "models": fill_models,
    "memory_links": fill_memory_links,
    "graph_entities_and_chunks": fill_graph_entities,
    "vector_store_tenants": lambda n: fill_store_tenants(n, "vector"),
    "content_store_tenants": lambda n: fill_store_tenants(n, "content"),
    "one_call_memory_traverse": lambda n: fill_one_call_tables(n, "traverse"),
    "one_call_graph_resolve_and_export": lambda n: fill_one_call_tables(n, "graph"),
    "one_call_conflict_pairs": fill_conflict_pairs,
    "memory_records": fill_memory_records,
    "plans": fill_plans,
    "evaluations": fill_evaluations,
    "predictions_and_evidence": fill_predictions,
    "workflow_run_tenants": fill_workflow_runs,
    "consensus_proposals": fill_consensus_proposals,
    "open_requests": fill_open_requests,
    "conflicts": fill_conflicts,
}


@pytest.mark.parametrize("case", sorted(CASES))
async def test_a_table_filled_a_call_at_a_time_grows_in_small_steps(case):
    n = N if "tenants" not in case else 4000
    before_growths, _ = b.stepped_table_counts()
    check = await CASES[case](n)
    growths, most_moved = b.stepped_table_counts()
    assert growths - before_growths >= growths_needed(n), (case, growths - before_growths)
    assert 1 <= most_moved <= 8
    await check()


def test_one_call_louvain_ids_grow_in_small_steps_unless_listed():
    # Louvain numbers its ids in two tables (by str object, by text), made for the ids the caller
    # lists: listed ids never grow them; ids named only by edges (each met again as a fresh str of
    # the same text) grow both from their 1,024 slots, in steps, to the same partition.
    from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector

    n = N
    nodes = ["n%d" % i for i in range(n)]
    edges = [("n%d" % i, "n%d" % ((i + 1) % n), 1.0) for i in range(n)]
    results, grown = {}, {}
    for listed in (True, False):
        before, _ = b.stepped_table_counts()
        results[listed] = LouvainCommunityDetector().detect(edges, nodes if listed else [])
        grown[listed] = b.stepped_table_counts()[0] - before
    doublings = math.ceil(math.log2(2 * n / 1024))
    assert grown[False] - grown[True] >= 2 * doublings, grown
    assert 1 <= b.stepped_table_counts()[1] <= 8
    assert results[False].levels == results[True].levels
    assert len(results[True].levels[0]) == n


def test_one_level_finds_neighbours_in_a_table_grown_in_steps():
    # One level of local moving numbers the caller's keys in a table of its own, which grows in
    # steps as they come; neighbours are found in it as a dict finds its keys (by hash and ==: a
    # fresh str of the same text is the same node).
    from quarlo.runtime.knowledge.community.detector import LouvainCommunityDetector

    n = N
    adj = {"n%d" % i: {} for i in range(n)}
    for i in range(n):
        a, z = "n%d" % i, "n%d" % ((i + 1) % n if i % 7 else (i * 13) % n)
        adj[a][z] = adj[a].get(z, 0.0) + 1.0
        adj[z][a] = adj[z].get(a, 0.0) + 1.0
    before, _ = b.stepped_table_counts()
    labels = LouvainCommunityDetector._one_level(adj)
    assert b.stepped_table_counts()[0] - before >= growths_needed(n)
    assert 1 <= b.stepped_table_counts()[1] <= 8
    assert list(labels) == list(adj) and 1 < len(set(labels.values())) < n
    fresh = {a: {"".join(z): w for z, w in row.items()} for a, row in adj.items()}
    assert LouvainCommunityDetector._one_level(fresh) == labels


def test_unregistering_a_model_leaves_the_others_where_they_are():
    # An unregistered model's place is left empty: no index of the provider's models is made again
    # (which grows a table from empty, a growth per doubling), and every answer is as before.
    from quarlo.runtime.model.contracts.metadata import ModelInfo
    from quarlo.runtime.model.metadata.registry import ModelMetadataRegistry

    r = ModelMetadataRegistry()
    models = [ModelInfo("m%d" % i, provider="p") for i in range(N)] + [ModelInfo("solo", provider="q")]
    for m in models:
        r.register(m)
    before, _ = b.stepped_table_counts()
    for name in ("m5", "m%d" % (N - 1), "m%d" % (N - 2), "nobody"):
        r.unregister("p", name)
    assert b.stepped_table_counts()[0] == before
    kept = [m for m in models[:N] if m.name not in ("m5", "m%d" % (N - 1), "m%d" % (N - 2))]
    assert r.list_models(provider="p") == kept and r.get("m5", "p") is None and r.get("m6", "p") is models[6]
    assert [m.name for m in r.search("m1")] == [m.name for m in kept if "m1" in m.name]
    assert list(r._models["p"]) == [m.name for m in kept]
    again = ModelInfo("m5", provider="p")
    r.register(again)  # back at the end, as a new registration
    assert r.list_models(provider="p") == kept + [again]
    r.unregister("q", "solo")
    assert r.list_providers() == ["p"] and r.get("solo") is None


def test_a_provider_churned_through_many_models_is_packed_a_few_places_an_unregister():
    # Models unregistered and registered again in turn leave holes until they outnumber the models
    # twice over; the provider is then packed over the next unregisters, each model moved down with
    # its index entry changed in place (no index made again, which grows a table from empty), and
    # every answer is a dict's in registration order throughout, moved models included.
    import random

    from quarlo.runtime.model.contracts.metadata import ModelInfo
    from quarlo.runtime.model.metadata.registry import ModelMetadataRegistry

    n, r, rr = 2000, ModelMetadataRegistry(), random.Random(7)
    models = [ModelInfo("m%d" % i, provider="p") for i in range(n)]
    expected = {}
    for m in models:
        r.register(m)
        expected[m.name] = m
    before, _ = b.stepped_table_counts()
    for turn in range(4 * n):
        m = models[turn % 20 * 97 if turn % 3 else rr.randrange(n)]
        r.unregister("p", m.name)  # one left out before is unknown: nothing happens
        expected.pop(m.name, None)
        if turn % 5:
            r.register(m)
            expected[m.name] = m
        if turn % 1013 == 0 or turn == 4 * n - 1:
            assert r.list_models(provider="p") == list(expected.values())
            assert list(r._models["p"]) == list(expected)
            for name in rr.sample(sorted(expected), 20) + ["m%d" % rr.randrange(n)]:
                assert r.get(name, "p") is expected.get(name)
    assert b.stepped_table_counts()[0] == before
    for name in list(expected):  # every model unregistered by its own name, the moved ones too
        r.unregister("p", name)
        assert r.get(name, "p") is None
    assert r.list_providers() == [] and r.list_models() == []


def test_providers_removed_with_their_last_model_leave_the_others_where_they_are():
    # A provider removed with its last model leaves its place empty (no index of the providers made
    # again, nor every later provider moved down, at each removal); the providers are packed over
    # later removals once empty places outnumber them twice over, and a provider registered again
    # comes last, as a dict of dicts would have it.
    import random

    from quarlo.runtime.model.contracts.metadata import ModelInfo
    from quarlo.runtime.model.metadata.registry import ModelMetadataRegistry

    n, r, rr = 3000, ModelMetadataRegistry(), random.Random(3)
    models = [ModelInfo("m%d" % (i % 2), provider="p%d" % (i // 2)) for i in range(2 * n)]
    expected = {}
    for m in models:
        r.register(m)
        expected.setdefault(m.provider, {})[m.name] = m
    before, _ = b.stepped_table_counts()
    for turn in range(6 * n):
        m = models[rr.randrange(2 * n)]
        if m.name in expected.get(m.provider, {}):
            r.unregister(m.provider, m.name)
            del expected[m.provider][m.name]
            if not expected[m.provider]:
                del expected[m.provider]
        elif turn % 3:
            r.register(m)
            expected.setdefault(m.provider, {})[m.name] = m
        if turn % 2011 == 0 or turn == 6 * n - 1:
            assert r.list_providers() == list(expected)
            assert r.list_models() == [x for models_of in expected.values() for x in models_of.values()]
            assert {p: list(ms) for p, ms in r._models.items()} == {p: list(ms) for p, ms in expected.items()}
            for p in rr.sample(sorted(expected), 10):
                assert r.get("m1", p) is expected[p].get("m1")
                assert r.list_models(provider=p) == list(expected[p].values())
            assert r.get("m0") is next((ms["m0"] for ms in expected.values() if "m0" in ms), None)
    assert b.stepped_table_counts()[0] == before
    for p, ms in list(expected.items()):
        for name in ms:
            r.unregister(p, name)
    assert r.list_providers() == [] and r._models == {}
    r.register(models[5])
    assert r.list_providers() == [models[5].provider] and r.get(models[5].name) is models[5]


async def test_a_consensus_engines_decided_ids_grow_in_small_steps():
    # Under a proposal cap every reached decision is noted for eviction; the notes grow in steps too,
    # and the oldest decided proposal is the one a later proposal evicts.
    from quarlo.swarm import ConsensusError, Proposal, Vote
    from quarlo.swarm.consensus import InMemoryConsensusEngine

    n = N
    e = InMemoryConsensusEngine(max_proposals=n)
    for i in range(n):
        await e.propose(Proposal(proposal_id="p%d" % i))
        await e.vote(Vote(proposal_id="p%d" % i, organization_id="o", vote_value="yes"))
    before, _ = b.stepped_table_counts()
    for i in range(n):
        assert (await e.get_result("p%d" % i)).reached
    assert b.stepped_table_counts()[0] - before >= growths_needed(n)
    await e.propose(Proposal(proposal_id="late"))
    assert e.namespaces()["__default__"] == {"p%d" % i for i in range(1, n)} | {"late"}
    with pytest.raises(ConsensusError, match="^unknown proposal: p0$"):
        await e.get_result("p0")
