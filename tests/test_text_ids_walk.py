"""Every class that keeps a caller's id or tenant both in a table matched by text and in a dict answers
one way for it: a str subclass whose own == and hash() are case-insensitive names the entry of its
text, in every lookup, listing and view of the class, and its other-cased twin names none."""
import datetime as dt

import pytest

from folded_text import Folded

from quarlo.memory.backend import InMemoryBackend
from quarlo.memory.feedback import Feedback, FeedbackType
from quarlo.memory.record import MemoryRecord
from quarlo.memory.types import MemoryType
from quarlo.runtime.knowledge import InMemoryContentStore
from quarlo.runtime.knowledge.contracts import KnowledgeChunk
from quarlo.runtime.workflow.contracts import NodeDefinition, WorkflowDefinition, WorkflowRequest
from quarlo.runtime.workflow.runtime import WorkflowRuntime
from quarlo.swarm import Conflict, ConsensusError, Proposal, Vote
from quarlo.swarm.conflict import InMemoryConflictResolver
from quarlo.swarm.consensus import InMemoryConsensusEngine


def text(ask):
    """The id as a plain str: what a caller looks up in a dict the class hands out, which asks Python's ==."""
    return str.__str__(ask)


def record(id, tenant):
    now = dt.datetime.now()
    return MemoryRecord(id=id, content="c", tenant=tenant, created_at=now, updated_at=now,
                        memory_type=MemoryType.FACT, version=1, metadata={})


async def workflow_runtime(given):
    rt = WorkflowRuntime()
    await rt.register_workflow(WorkflowDefinition("wf", "1", "", [NodeDefinition("d", "decision")], []))
    await rt.execute(WorkflowRequest("wf", metadata={"workflow_id": given}))
    store = rt._checkpoint_manager

    async def answers(ask):
        return [await rt.get_status(ask) is not None, text(ask) in rt._instances, bool(await store.list_checkpoints(ask)),
                await store.load_latest(ask) is not None]
    return answers


async def memory_ids(given):
    store = InMemoryBackend()
    await store.put(record(given, "t"))

    async def answers(ask):
        return [await store.get(ask, "t") is not None, await store.get(ask) is not None,
                bool(await store.get_batch([ask])), ("t", text(ask)) in store._store]
    return answers


async def memory_tenants(given):
    store = InMemoryBackend()
    await store.put(record("x", given))
    await store.put_scoring_policy(given, {"w": 1.0})
    await store.put_feedback(Feedback(id="f", result_id="x", type=FeedbackType.RELEVANT), given)

    async def answers(ask):
        return [await store.get("x", ask) is not None, await store.count(ask) == 1,
                bool(await store.entries(tenant=ask)), bool(await store.query(tenant=ask)),
                await store.get_scoring_policy(ask) is not None, bool(await store.list_feedback(ask)),
                (text(ask), "x") in store._store, text(ask) in await store.tenants(),
                text(ask) in store._scoring_policies]
    return answers


async def consensus_engine(given):
    engine = InMemoryConsensusEngine()
    await engine.propose(Proposal(proposal_id=given), tenant=given)
    await engine.vote(Vote(proposal_id=given, organization_id="o"), tenant=given)

    async def answers(ask):
        try:
            votes = (await engine.get_result(ask, tenant=ask)).total_votes == 1
        except ConsensusError:  # no such proposal
            votes = False
        listed = engine.namespaces()
        return [votes, text(ask) in listed, text(ask) in listed.get(text(ask), ())]
    return answers


async def conflict_resolver(given):
    resolver = InMemoryConflictResolver()
    resolver.add_conflict(Conflict(conflict_id=given, organization_a="a", organization_b="b"), tenant=given)

    async def answers(ask):
        listed = resolver.namespaces()
        return [bool(await resolver.get_conflicts(tenant=ask)), text(ask) in listed,
                text(ask) in listed.get(text(ask), ())]
    return answers


async def content_tenants(given):
    store = InMemoryContentStore()
    await store.store("c1", KnowledgeChunk("c1", "body", "doc", "", 0, 0.0), tenant=given)

    async def answers(ask):
        return [await store.get("c1", tenant=ask) is not None, bool(await store.all(tenant=ask)),
                store.bm25_index_for(ask).n_docs == 1, text(ask) in store._indexes, text(ask) in store._buckets]
    return answers


@pytest.mark.parametrize("filed", [workflow_runtime, memory_ids, memory_tenants, consensus_engine,
                                   conflict_resolver, content_tenants])
@pytest.mark.parametrize("given, same, other", [
    (Folded("Run1"), "Run1", "run1"),
    ("Run1", Folded("Run1"), Folded("RUN1")),
])
async def test_an_id_names_the_entry_of_its_text_everywhere(filed, given, same, other):
    answers = await filed(given)
    found = await answers(same)
    assert found == [True] * len(found)
    assert await answers(other) == [False] * len(found)
