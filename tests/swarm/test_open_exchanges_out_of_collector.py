"""An open request (sent, not yet answered) and a proposal no one has voted on leave the cyclic
collector nothing to walk, however many are open; answering, waiting, voting and deciding behave
as they did when each one held its own event or ballot list from the start."""
import asyncio
import copy
import gc

import pytest

from quarlo.swarm import InMemoryCommunicationRuntime, Message, MessageEnvelope, MessageType, Proposal, Vote
from quarlo.swarm.communication.in_memory import _Pending
from quarlo.swarm.consensus import InMemoryConsensusEngine
from quarlo.swarm.consensus.types import ConsensusOutcome

N = 2000


def request(i, ttl=None, sender="a", content=None):
    return MessageEnvelope(Message(sender_id=sender, receiver_id="b", correlation_id="c%d" % i,
                                   message_type=MessageType.REQUEST_RESPONSE, content=content or {}), ttl=ttl)


def answer(content=None):
    return MessageEnvelope(Message(sender_id="b", receiver_id="a", content=content or {}), ttl=None)


def tracked_growth(before):
    gc.collect()
    return len(gc.get_objects()) - before


async def open_requests(ttl):
    rt = InMemoryCommunicationRuntime()
    envelopes = [request(i, ttl) for i in range(N)]
    gc.collect()
    before = len(gc.get_objects())
    for e in envelopes:
        await rt.send(e)
    return tracked_growth(before), rt


async def open_proposals(_):
    engine = InMemoryConsensusEngine()
    proposals = [Proposal(proposal_id="p%d" % i) for i in range(N)]
    gc.collect()
    before = len(gc.get_objects())
    for p in proposals:
        await engine.propose(p)
    return tracked_growth(before), engine


@pytest.mark.parametrize("make, ttl", [(open_requests, None), (open_requests, 60.0), (open_proposals, None)])
async def test_open_exchanges_add_nothing_per_item_to_the_collectors_walk(make, ttl):
    # Each used to hold a tracked event and its waiters deque (a request) or an empty list (a
    # proposal): thousands of objects that every full pass walked.
    grown, keep = await make(ttl)
    assert grown < N // 20, grown


def pending_tracked():
    gc.collect()
    return [o for o in gc.get_objects() if type(o) is _Pending]


async def test_an_answer_or_a_waiter_brings_the_request_back_under_the_collector():
    rt = InMemoryCommunicationRuntime()
    earlier = len(pending_tracked())  # records another test left behind
    for i in range(3):
        await rt.send(request(i))
    assert len(pending_tracked()) == earlier
    # An answer holding a container, and a waiter's event: each record that holds one is walked again.
    await rt.reply(answer({"items": [1, 2]}), "c0")
    waiter = asyncio.create_task(rt.await_reply("c1", "a"))
    await asyncio.sleep(0)
    assert len(pending_tracked()) == earlier + 2
    await rt.reply(answer({"n": 1}), "c1")
    assert (await waiter).content == {"n": 1}
    assert (await rt.await_reply("c0", "a")).content == {"items": [1, 2]}


@pytest.mark.parametrize("order", ["answer_first", "wait_first", "two_answers", "timeout_then_answer"])
async def test_request_response_outcomes(order):
    rt = InMemoryCommunicationRuntime()
    await rt.send(request(0))
    if order == "answer_first":
        await rt.reply(answer({"n": 1}), "c0")
        got = await rt.await_reply("c0", "a", 0)
    elif order == "wait_first":
        waiters = [asyncio.create_task(rt.await_reply("c0", "a")) for _ in range(2)]
        await asyncio.sleep(0)
        await rt.reply(answer({"n": 1}), "c0")
        got, again = await asyncio.gather(*waiters)
        assert again is got
    elif order == "two_answers":
        await rt.reply(answer({"n": 0}), "c0")
        await rt.reply(answer({"n": 1}), "c0")
        got = await rt.await_reply("c0", "a")
    else:
        with pytest.raises(Exception) as err:
            await rt.await_reply("c0", "a", 0)
        assert err.value.code == "REPLY_TIMEOUT"
        await rt.reply(answer({"n": 1}), "c0")
        got = await rt.await_reply("c0", "a", 0)
    assert got.content == {"n": 1} and got.correlation_id == "c0"
    with pytest.raises(Exception) as err:
        await rt.await_reply("c0", "a")
    assert err.value.code == "CORRELATION_NOT_PENDING"


async def test_stale_open_requests_are_swept_as_before():
    now = [100.0]
    rt = InMemoryCommunicationRuntime(clock=lambda: now[0])
    for i in range(50):
        await rt.send(request(i, ttl=5.0 if i % 2 else None))
    now[0] = 106.0
    rt.sweep()
    for i in range(50):
        if i % 2:
            with pytest.raises(Exception) as err:
                await rt.reply(answer(), "c%d" % i)
            assert err.value.code == "CORRELATION_NOT_PENDING"
        else:
            await rt.reply(answer({"i": i}), "c%d" % i)
            assert (await rt.await_reply("c%d" % i, "a", 0)).content == {"i": i}


async def test_a_pending_records_event_is_its_own_once_read():
    p, q = _Pending("a", None), _Pending("a", None)
    assert not gc.is_tracked(p)
    event = p.arrived
    assert isinstance(event, asyncio.Event) and p.arrived is event and q.arrived is not event
    assert gc.is_tracked(p)
    waiter = asyncio.create_task(p.arrived.wait())
    await asyncio.sleep(0)
    event.set()
    assert await waiter is True
    # Equality, copies and repr read the event as an attribute read does: a shallow copy shares it.
    r = _Pending("a", None)
    assert r == r and r != _Pending("a", None)
    shallow = copy.copy(r)
    assert shallow.arrived is r.arrived and shallow == r and "arrived=" in repr(r)
    assert copy.deepcopy(r).arrived is not r.arrived
    given = asyncio.Event()
    assert _Pending("a", None, arrived=given).arrived is given


@pytest.mark.parametrize("path", ["vote", "bad_vote_then_vote", "decide_then_vote", "repropose"])
async def test_ballots_of_a_proposal_made_on_first_need(path):
    seen = []

    class Recorder:
        name = "recorder"

        async def decide(self, proposal, ballots):
            seen.append(ballots)
            return ConsensusOutcome(proposal.proposal_id, "recorder", "x", False)

    engine = InMemoryConsensusEngine({"recorder": Recorder()}, default="recorder")
    await engine.propose(Proposal(proposal_id="p"))
    a = Vote(proposal_id="p", organization_id="A", vote_value="y")
    if path == "bad_vote_then_vote":
        with pytest.raises(Exception, match="requires an organization_id"):
            await engine.vote(Vote(proposal_id="p"))
    elif path == "decide_then_vote":
        await engine.get_result("p")
        assert seen[0] == []
    elif path == "repropose":
        await engine.vote(Vote(proposal_id="p", organization_id="B", vote_value="n"))
        await engine.propose(Proposal(proposal_id="p"))  # the first proposal and its ballots stay
    await engine.vote(a)
    await engine.get_result("p")
    ballots = seen[-1]
    assert ballots[-1] is a and len(ballots) == (2 if path == "repropose" else 1)
    # A strategy is handed the proposal's own list: later ballots show in it.
    b = Vote(proposal_id="p", organization_id="C", vote_value="z")
    await engine.vote(b)
    assert seen[0][-1] is b
    with pytest.raises(Exception, match="^unknown proposal: q$"):
        await engine.vote(Vote(proposal_id="q", organization_id="A"))
