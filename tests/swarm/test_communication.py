import asyncio
import gc
import random
import re
import sys
import types
import weakref
from fractions import Fraction

import pytest

from quarlo.swarm import (CommunicationError, InMemoryAgentOrganizationRegistry, InMemoryCommunicationRuntime,
                          InMemoryMessageQueue, Message, MessageEnvelope, MessageStatus, MessageType,
                          OrganizationDescriptor, OrganizationNotFoundError, SwarmCapacityError)
from quarlo.swarm.communication.protocols import (PROTOCOLS, BroadcastProtocol, DirectProtocol, EventProtocol,
                                                  MessageProtocol, MulticastProtocol, PubSubProtocol,
                                                  RequestResponseProtocol, StreamingProtocol, _check_table,
                                                  _missing)
from quarlo.swarm.communication.queue import MessageQueue
from quarlo.swarm.communication.types import CommunicationContext
from quarlo.swarm.interfaces import CommunicationRuntime

HEX32 = re.compile(r"[0-9a-f]{32}")


class FakeClock:
    def __init__(self, now=100.0):
        self.now = now

    def __call__(self):
        return self.now


def env(sender="a", receiver="b", kind=MessageType.DIRECT, ttl=300.0, **kw):
    return MessageEnvelope(message=Message(sender_id=sender, receiver_id=receiver, message_type=kind, **kw), ttl=ttl)


async def registry_with(*ids, tenant=None):
    reg = InMemoryAgentOrganizationRegistry()
    for i in ids:
        await reg.register(OrganizationDescriptor(organization_id=i), tenant=tenant)
    return reg


@pytest.fixture
def clock():
    return FakeClock()


@pytest.fixture
async def rt(clock):
    return InMemoryCommunicationRuntime(await registry_with("a", "b", "c"), clock)


# ---- protocols, queue, context ----------------------------------------------------------------------

def test_protocol_table():
    assert len(PROTOCOLS) == 7 and all(p.name == t.value for t, p in PROTOCOLS.items())
    expected = {DirectProtocol: "send", BroadcastProtocol: "broadcast", MulticastProtocol: "multicast",
                PubSubProtocol: "publish", EventProtocol: "", RequestResponseProtocol: "send", StreamingProtocol: ""}
    for cls, channel in expected.items():
        proto = cls()
        assert isinstance(proto, MessageProtocol) and proto.channel == channel
        assert bool(proto.unsupported_reason) == (channel == "")
    assert "\u2014" in StreamingProtocol.unsupported_reason
    assert EventProtocol.unsupported_reason.endswith("Use publish(topic=...) for topic fan-out")
    with pytest.raises(TypeError):
        MessageProtocol()
    assert InMemoryCommunicationRuntime().protocol_for(MessageType.DIRECT) is PROTOCOLS[MessageType.DIRECT]
    assert _missing == set() and _check_table(PROTOCOLS) == set()
    partial = {t: p for t, p in PROTOCOLS.items() if t not in (MessageType.STREAMING, MessageType.EVENT)}
    with pytest.raises(RuntimeError) as err:
        _check_table(partial)
    assert str(err.value) == "MessageType members with no protocol: ['event', 'streaming']"


async def test_protocol_prepare_and_send():
    rr = RequestResponseProtocol()
    m = Message(message_id="m1")
    assert await rr.prepare(m) is m and m.correlation_id == "m1"
    m2 = Message(message_id="m2", correlation_id="keep")
    assert await rr.send(m2) is m2 and m2.correlation_id == "keep"
    for cls in (DirectProtocol, BroadcastProtocol, EventProtocol, StreamingProtocol):
        m3 = Message(message_id="x")
        assert await cls().send(m3) is m3 and m3 == Message(message_id="x")

    class Upper(MessageProtocol):
        @property
        def name(self):
            return "upper"

        async def prepare(self, message):
            message.content = {"up": True}
            return message

    assert (await Upper().send(Message())).content == {"up": True}


async def test_queue_and_context():
    q = InMemoryMessageQueue()
    assert isinstance(q, MessageQueue) and await q.dequeue() is None and await q.size() == 0
    a, b = Message(message_id="a"), Message(message_id="b")
    for item in (a, b, a, None):
        await q.enqueue(item)
    assert await q.size() == 4
    assert [await q.dequeue() for _ in range(5)] == [a, b, a, None, None]
    ctx, other = CommunicationContext(), CommunicationContext()
    assert (ctx.sender_id, ctx.receiver_id, ctx.message_type, ctx.metadata) == ("", "", "direct", {})
    ctx.metadata["x"] = 1
    assert other.metadata == {} and CommunicationContext("s", "r") == CommunicationContext(sender_id="s", receiver_id="r")


# ---- send ----------------------------------------------------------------------------------------

async def test_send_delivers_a_copy(rt, clock):
    e = env(content={"k": [1]}, metadata={"own": 1})
    msg = await rt.send(e)
    assert msg is e.message and msg.status == MessageStatus.DELIVERED and HEX32.fullmatch(msg.message_id)
    assert list(msg.metadata) == ["own", "_sent_at", "ttl", "delivery_guarantee", "retry_count"]
    assert msg.metadata["_sent_at"] == 100.0 and msg.metadata["ttl"] == 300.0 and msg.metadata["retry_count"] == 3
    stored = await rt.get_messages("b")
    assert stored == [msg] and stored[0] is not msg
    msg.content["new"] = 1
    msg.status = MessageStatus.READ
    again = (await rt.get_messages("a"))[0]
    assert again.content == {"k": [1]} and again.status == MessageStatus.DELIVERED
    assert again.content["k"] is msg.content["k"]  # values are shared, maps are not
    assert isinstance(rt, CommunicationRuntime) and rt.namespaces() == {"__default__": 1}
    kept = await rt.send(env(message_id="mine"))
    assert kept.message_id == "mine"


async def test_stamping_again_keeps_key_order(rt, clock):
    e = env(metadata={"ttl": 1, "own": 2, "retry_count": 9})
    await rt.send(e)
    clock.now = 150.0
    await rt.send(e)
    assert list(e.message.metadata) == ["ttl", "own", "retry_count", "_sent_at", "delivery_guarantee"]
    assert (e.message.metadata["ttl"], e.message.metadata["retry_count"], e.message.metadata["_sent_at"]) == (
        300.0, 3, 150.0)


class Seconds(float):
    """A time to live of the caller's own type (weakly referenceable)."""


async def test_each_new_message_gets_its_own_stamps(rt, clock):
    # Messages with empty metadata, stamped one after another with changing and repeated values: each
    # gets exactly its own four stamps, in order, in a map of its own.
    plans = [(300.0, "at_least_once", 3), (5, "at_most_once", 0), (5, "at_most_once", 0), (None, "x" * 100, 2**70),
             (Fraction(21, 2), "exactly_once", 1), (300.0, "at_least_once", 3)]
    sent = []
    for n, (ttl, guarantee, retries) in enumerate(plans):
        clock.now = 100.0 + n
        e = MessageEnvelope(message=Message(sender_id="a", receiver_id="b"), ttl=ttl, delivery_guarantee=guarantee,
                            retry_count=retries)
        sent.append(await rt.send(e))
        sent[-1].metadata["own"] = n  # the caller's later change reaches neither the next message nor the copy
    for n, (msg, (ttl, guarantee, retries)) in enumerate(zip(sent, plans)):
        assert list(msg.metadata.items()) == [("_sent_at", 100.0 + n), ("ttl", ttl), ("delivery_guarantee", guarantee),
                                              ("retry_count", retries), ("own", n)]
    stored = await rt.get_messages("b")
    assert [list(m.metadata) for m in stored] == [["_sent_at", "ttl", "delivery_guarantee", "retry_count"]] * len(plans)
    assert [m.metadata["ttl"] for m in stored] == [ttl for ttl, _, _ in plans]


async def test_stamping_keeps_no_value_of_the_callers_alive(rt):
    ttl = Seconds(5.0)
    alive = weakref.ref(ttl)
    msg = await rt.send(MessageEnvelope(message=Message(sender_id="a", receiver_id="nobody"), ttl=ttl))
    assert msg.status == MessageStatus.FAILED and msg.metadata["ttl"] is ttl
    del msg, ttl
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize("ttl", ["5", b"5", True, [5], {"s": 5}, 1j])
@pytest.mark.parametrize("kind", [MessageType.DIRECT, MessageType.REQUEST_RESPONSE])
async def test_ttl_that_is_not_a_number_is_refused_before_anything_is_stored(rt, clock, ttl, kind):
    await rt.send(env(ttl=10.0))
    e = env(kind=kind, ttl=ttl)
    with pytest.raises(TypeError, match=r"ttl must be a real number of seconds or None, not " + type(ttl).__name__):
        await rt.send(e)
    assert "_sent_at" not in e.message.metadata and rt.namespaces() == {"__default__": 1}
    # the tenant's mailbox still works, its expiry included
    clock.now = 120.0
    assert (await rt.send(env(ttl=Fraction(1, 2)))).status == MessageStatus.DELIVERED
    assert len(await rt.get_messages("a")) == 1 and rt.sweep() == []
    with pytest.raises(CommunicationError):
        await rt.await_reply(e.message.correlation_id or "none", "a")


class _RaisingRepr:
    def __repr__(self):
        raise RuntimeError("repr fought back")


class _SurrogateRepr:
    def __repr__(self):
        return "\ud800!"


@pytest.mark.parametrize("ttl, shown", [(_RaisingRepr(), "_RaisingRepr (<_RaisingRepr object>)"),
                                        (_SurrogateRepr(), "_SurrogateRepr (\\ud800!)")], ids=["raising", "surrogate"])
async def test_a_ttl_refusal_shows_a_value_whose_repr_fails_in_its_own_words(rt, ttl, shown):
    with pytest.raises(TypeError) as info:
        await rt.send(env(ttl=ttl))
    assert str(info.value) == "the envelope's ttl must be a real number of seconds or None, not " + shown
    assert info.value.__context__ is None


async def test_send_statuses_without_and_with_registry(rt):
    lone = InMemoryCommunicationRuntime()
    assert (await lone.send(env(receiver="nobody"))).status == MessageStatus.SENT
    assert len(await lone.get_messages("nobody")) == 1
    failed = await rt.send(env(receiver="x", kind=MessageType.REQUEST_RESPONSE))
    assert failed.status == MessageStatus.FAILED and await rt.get_messages("x") == [] and rt.namespaces() == {}
    with pytest.raises(CommunicationError) as err:
        await rt.await_reply(failed.correlation_id, "a")
    assert err.value.code == "CORRELATION_NOT_PENDING"


@pytest.mark.parametrize("tenant", ["t1", "t2", None], ids=["tenant-with-orgs", "tenant-without-orgs", "default"])
async def test_receiver_the_registry_cannot_look_up_fails_the_send_in_every_tenant(tenant):
    rt = InMemoryCommunicationRuntime(await registry_with("b", tenant="t1"))
    e = env(receiver=["b"])
    with pytest.raises(TypeError, match="unhashable"):
        await rt.send(e, tenant=tenant)
    assert e.message.status == MessageStatus.PENDING and rt.namespaces() == {}
    assert (await rt.send(env(), tenant="t1")).status == MessageStatus.DELIVERED


@pytest.mark.parametrize("kind,code,text", [
    (MessageType.BROADCAST, "MESSAGE_TYPE_WRONG_CHANNEL",
     "message_type 'broadcast' cannot be delivered by send(); it is carried by broadcast()"),
    (MessageType.PUBSUB, "MESSAGE_TYPE_WRONG_CHANNEL",
     "message_type 'pubsub' cannot be delivered by send(); it is carried by publish()"),
    (MessageType.EVENT, "MESSAGE_TYPE_UNSUPPORTED", "message_type 'event' is not supported: the swarm has no event"),
    (MessageType.STREAMING, "MESSAGE_TYPE_UNSUPPORTED", "message_type 'streaming' is not supported: the communication"),
])
async def test_send_refuses_types_it_does_not_carry(rt, kind, code, text):
    e = env(kind=kind)
    with pytest.raises(CommunicationError) as err:
        await rt.send(e)
    assert err.value.code == code and err.value.message.startswith(text)
    expected = {"message_type", "channel"} | ({"expected_channel"} if code.endswith("CHANNEL") else set())
    assert set(err.value.details) == expected and err.value.details["channel"] == "send"
    assert {"_sent_at", "ttl", "delivery_guarantee", "retry_count"} <= set(e.message.metadata)
    assert rt.namespaces() == {}


async def test_request_exchange_checks(clock):
    rt = InMemoryCommunicationRuntime(None, clock, max_pending_requests=2)
    first = await rt.send(env(kind=MessageType.REQUEST_RESPONSE))
    assert first.correlation_id == first.message_id
    with pytest.raises(CommunicationError) as err:
        await rt.send(env(kind=MessageType.REQUEST_RESPONSE, correlation_id=first.correlation_id))
    assert err.value.code == "UNKNOWN_ERROR" and err.value.details == {"correlation_id": first.correlation_id}
    assert "is already awaiting a reply \u2014 choose another id" in err.value.message
    await rt.send(env(kind=MessageType.REQUEST_RESPONSE, correlation_id=first.correlation_id), tenant="other")
    await rt.send(env(kind=MessageType.REQUEST_RESPONSE, correlation_id="two"))
    before = rt.namespaces()
    with pytest.raises(SwarmCapacityError) as err:
        await rt.send(env(kind=MessageType.REQUEST_RESPONSE, correlation_id="three"))
    assert err.value.details == {"resource": "pending request", "limit": 2} and rt.namespaces() == before
    await rt.send(env(kind=MessageType.REQUEST_RESPONSE, correlation_id="three"), tenant="t2")
    # a reply opens no exchange of its own
    await rt.reply(env("b", "a", kind=MessageType.REQUEST_RESPONSE), "two")
    assert (await rt.await_reply("two", "a")).sender_id == "b"


async def test_concurrent_sends_one_correlation_open_once():
    gate = asyncio.Event()

    class SlowRegistry(InMemoryAgentOrganizationRegistry):
        async def get(self, organization_id, *, tenant=None):
            await gate.wait()
            return OrganizationDescriptor(organization_id=organization_id)

    rt = InMemoryCommunicationRuntime(SlowRegistry(), max_pending_requests=1)
    tasks = [asyncio.create_task(rt.send(env(kind=MessageType.REQUEST_RESPONSE, correlation_id="c")))
             for _ in range(5)]
    await asyncio.sleep(0)
    gate.set()
    results = await asyncio.gather(*tasks, return_exceptions=True)
    assert sum(isinstance(r, Message) for r in results) == 1
    assert all(isinstance(r, CommunicationError) for r in results if not isinstance(r, Message))
    assert rt.namespaces() == {"__default__": 1}


# ---- fan-out and topics ------------------------------------------------------------------------

async def test_broadcast_and_multicast(rt):
    out = await rt.broadcast("b", {"x": 1})
    assert [(m.receiver_id, m.status) for m in out] == [("a", "delivered"), ("c", "delivered")]
    assert all(m.message_type == MessageType.BROADCAST and m.correlation_id == "" for m in out)
    assert out[0].metadata["ttl"] == 300.0 and out[0].metadata["delivery_guarantee"] == "at_least_once"
    assert await rt.get_messages("b") != [] and len({m.message_id for m in out}) == 2
    out[0].content["y"] = 2
    assert out[1].content == {"x": 1} and (await rt.get_messages("a"))[0].content == {"x": 1}
    assert [m.receiver_id for m in await rt.broadcast("b", {}, ["b"])] == ["b"]
    multi = await rt.multicast("a", {}, ["b", "x", "b"])
    assert [(m.receiver_id, m.status) for m in multi] == [("b", "delivered"), ("x", "failed"), ("b", "delivered")]
    assert multi[0].message_id != multi[2].message_id and await rt.get_messages("x") == []
    assert await rt.multicast("a", {}, []) == []
    lone = InMemoryCommunicationRuntime()
    with pytest.raises(CommunicationError) as err:
        await lone.broadcast("a", {})
    assert err.value.code == "BROADCAST_WITHOUT_REGISTRY" and err.value.details == {}
    assert await lone.broadcast("a", {}, []) == []
    assert [m.status for m in await lone.multicast("a", {}, ["q"])] == ["sent"]
    solo = InMemoryCommunicationRuntime(await registry_with("only"))
    assert await solo.broadcast("only", {}) == [] and solo.namespaces() == {}


class PeekingRegistry:
    """A registry stand-in whose lookup of the last receiver counts the fan-out's messages the
    collector sees; each lookup suspends."""

    def __init__(self, last):
        self.last, self.seen = last, []

    async def get(self, organization_id, tenant=None):
        await asyncio.sleep(0)
        if organization_id == self.last:
            self.seen.append(sum(1 for o in gc.get_objects() if type(o) is Message and o.sender_id == "sender"))
        return object()


@pytest.mark.parametrize("fan_out", ["broadcast", "multicast"])
async def test_a_fan_out_hands_its_messages_to_the_collector_when_it_returns(fan_out):
    """Messages made for many receivers stay out of the collector's generations while they are
    made (so that they do not reach the old generation meanwhile); the returned ones, holding only
    texts and numbers, stay out, and one that comes to hold an object of a cycle is collected with
    it."""
    ids = [f"o{i}" for i in range(1500)]
    reg = PeekingRegistry(ids[-1])
    rt = InMemoryCommunicationRuntime(reg)
    out = await getattr(rt, fan_out)("sender", {"x": 1}, ids)
    assert reg.seen == [1], "only the message being made, none of the 1,499 before it"
    assert [m.receiver_id for m in out] == ids and all(m.status == "delivered" for m in out)
    assert not any(gc.is_tracked(m) for m in out)
    assert (await rt.get_messages("o7"))[0].content == {"x": 1}

    class Node:
        pass

    node = Node()
    node.message = out[3]
    out[3].metadata["node"] = node
    alive = weakref.ref(node)
    del node, out
    gc.collect()
    assert alive() is None


async def test_subscriptions_and_publish(rt):
    sid = await rt.subscribe("news", "a")
    assert HEX32.fullmatch(sid) and await rt.subscribe("news", "a") == sid
    assert await rt.subscribe("other", "a") != sid
    await rt.subscribe("news", "b")
    assert await rt.subscribers("news") == ["a", "b"]
    with pytest.raises(OrganizationNotFoundError):
        await rt.subscribe("news", "ghost", tenant="T")
    assert await rt.subscribers("news", tenant="T") == []
    out = await rt.publish("news", "a", {"n": 1})
    assert [m.receiver_id for m in out] == ["a", "b"]
    assert all(m.message_type == MessageType.PUBSUB and m.metadata["topic"] == "news" for m in out)
    with pytest.raises(CommunicationError) as err:
        await rt.unsubscribe(sid, "b")
    assert err.value.code == "SUBSCRIPTION_NOT_OWNED" and set(err.value.details) == {"subscription_id", "subscriber_id"}
    await rt.unsubscribe(sid, "a")
    for tenant in (None, "T"):
        with pytest.raises(CommunicationError) as err:
            await rt.unsubscribe(sid, "a", tenant=tenant)
        assert err.value.code == "SUBSCRIPTION_NOT_FOUND" and err.value.message == f"unknown subscription '{sid}'"
    assert await rt.subscribers("news") == ["b"]
    lone = InMemoryCommunicationRuntime()
    assert HEX32.fullmatch(await lone.subscribe("t", "anyone"))
    assert await lone.publish("empty", "x", {}) == []


# ---- request and reply --------------------------------------------------------------------------

async def test_reply_and_collect(rt):
    req = await rt.send(env(kind=MessageType.REQUEST_RESPONSE))
    cid = req.correlation_id
    await rt.reply(env("b", "a", content={"n": 1}), cid)
    answer = await rt.reply(env("b", "a", content={"n": 2}), cid)
    assert answer.correlation_id == cid
    got = await rt.await_reply(cid, "a")
    assert got.content == {"n": 2} and got is not answer
    with pytest.raises(CommunicationError) as err:
        await rt.await_reply(cid, "a")
    assert err.value.message.endswith(" (never sent, already collected, or expired)")
    with pytest.raises(CommunicationError) as err:
        await rt.reply(env("b", "a"), "nope", tenant="T")
    assert err.value.code == "CORRELATION_NOT_PENDING"
    assert err.value.message == "no request is awaiting correlation 'nope' (never sent, already answered, or expired)"


async def test_waiters_owner_timeout_and_failed_answer(rt):
    cid = (await rt.send(env(kind=MessageType.REQUEST_RESPONSE))).correlation_id
    with pytest.raises(CommunicationError) as err:
        await rt.await_reply(cid, "b")
    assert err.value.code == "CORRELATION_NOT_OWNED" and err.value.message == f"correlation '{cid}' belongs to 'a', not 'b'"
    with pytest.raises(CommunicationError) as err:
        await rt.await_reply(cid, "a", 0)
    assert err.value.code == "REPLY_TIMEOUT" and err.value.message.endswith(" within 0s")
    assert isinstance(err.value.__cause__, TimeoutError) and err.value.details["timeout"] == 0
    lost = await rt.reply(env("b", "ghost"), cid)
    assert lost.status == MessageStatus.FAILED
    waiters = [asyncio.create_task(rt.await_reply(cid, "a")) for _ in range(3)]
    await asyncio.sleep(0)
    await rt.reply(env("b", "a", content={"ok": True}), cid)
    results = await asyncio.gather(*waiters)
    assert all(r is results[0] for r in results) and results[0].content == {"ok": True}


async def test_await_reply_cancellation_leaves_request_open(rt):
    cid = (await rt.send(env(kind=MessageType.REQUEST_RESPONSE))).correlation_id
    waiter = asyncio.create_task(rt.await_reply(cid, "a"))
    await asyncio.sleep(0)
    waiter.cancel()
    with pytest.raises(asyncio.CancelledError):
        await waiter
    await rt.reply(env("b", "a"), cid)
    assert (await rt.await_reply(cid, "a")).sender_id == "b"


async def test_request_expiry(rt, clock):
    cid = (await rt.send(env(kind=MessageType.REQUEST_RESPONSE, ttl=5.0))).correlation_id
    other = (await rt.send(env(kind=MessageType.REQUEST_RESPONSE, ttl=5.0, correlation_id="other"))).correlation_id
    clock.now = 105.0  # at the deadline both requests are still open
    await rt.send(env())
    waiter = asyncio.create_task(rt.await_reply(cid, "a"))
    await asyncio.sleep(0)
    clock.now = 105.5
    # past its time but not yet swept: the reply is accepted, its own sweep closes both requests, and the
    # requester already waiting still gets the answer
    await rt.reply(env("b", "a"), cid)
    assert (await waiter).sender_id == "b"
    for call in (rt.await_reply(cid, "a"), rt.reply(env("b", "a"), other), rt.await_reply(other, "a")):
        with pytest.raises(CommunicationError) as err:
            await call
        assert err.value.code == "CORRELATION_NOT_PENDING"


# ---- mailbox reads and expiry --------------------------------------------------------------------

async def test_expiry_and_sweep(rt, clock):
    await rt.send(env(ttl=10.0))
    await rt.send(env(ttl=None))
    for now, count in ((109.0, 2), (110.0, 2), (110.5, 1)):
        clock.now = now
        assert len(await rt.get_messages("b")) == count
    assert rt.namespaces() == {"__default__": 2}
    assert rt.sweep(tenant="other") == []
    gone = rt.sweep()
    assert len(gone) == 1 and gone[0].status == MessageStatus.EXPIRED and gone[0].metadata["ttl"] == 10.0
    assert rt.namespaces() == {"__default__": 1} and rt.sweep() == []
    clock.now = 1e9
    assert len(await rt.get_messages("a")) == 1  # no time to live: never expires


async def test_sweep_mixed_ttls_in_mailbox_order(clock):
    rt = InMemoryCommunicationRuntime(None, clock)
    for ttl in (50.0, 5, 20.0, 1.5, 10**30, 7.25):
        await rt.send(env(ttl=ttl, content={"ttl": ttl}))
    clock.now = 125
    assert [m.content["ttl"] for m in rt.sweep()] == [5, 20.0, 1.5, 7.25]
    assert [m.content["ttl"] for m in await rt.get_messages("a")] == [50.0, 10**30]


async def test_odd_clock_values_expire_as_python_does():
    from fractions import Fraction
    clock = FakeClock(Fraction(1, 3))
    rt = InMemoryCommunicationRuntime(None, clock)
    await rt.send(env(ttl=Fraction(1, 3)))
    await rt.send(env(ttl=1.0))
    clock.now = Fraction(2, 3)
    assert len(await rt.get_messages("a")) == 2
    clock.now = Fraction(2, 3) + Fraction(1, 10**9)
    assert [m.metadata["ttl"] for m in rt.sweep()] == [Fraction(1, 3)]


async def test_private_accessors_stamp_and_expiry(clock):
    rt = InMemoryCommunicationRuntime(None, clock, max_namespaces=1)
    assert rt._read_topics("A") == {} and rt._read_sub_index("A") == {} and rt._known_namespaces() == set()
    rt._topic_map("A")["t"] = {"s1": "a"}
    assert rt._known_namespaces() == {"A"} and rt._read_topics("A") is rt._topic_map("A")
    assert await rt.subscribers("t", tenant="A") == ["a"]
    rt._admit("A")
    for refused in (lambda: rt._sub_index("B"), lambda: rt._admit("B")):
        with pytest.raises(SwarmCapacityError):
            refused()
    m = Message()
    rt._stamp(m, ttl=10.0, guarantee="g", retries=0)
    assert HEX32.fullmatch(m.message_id) and m.metadata["_sent_at"] == 100.0
    clock.now = 110.0
    assert not rt._expired(m)
    clock.now = 110.5
    assert rt._expired(m) and not rt._expired(Message())
    copy = rt._snapshot(m)
    assert copy == m and copy is not m and copy.metadata is not m.metadata


class Keyed(dict):
    pass


class Sub(str):
    pass


class Payload:
    pass


@pytest.mark.parametrize("content, metadata", [
    ({f"k{i}": i for i in range(12)}, {f"m{i}": [i] for i in range(9)}),  # more entries than a copy holds in place
    ({1: "one", (2, 3): "pair", "s": None}, {"own": 1, 5: 5}),  # keys that are not str
    ({Sub("k"): 1, "k2": 2}, {Sub("own"): 1}),  # str subclasses as keys
    (types.MappingProxyType({"a": 1}), Keyed(b=[2])),  # mappings that are not exactly dicts
    (None, {}),
])
async def test_stored_copies_keep_their_maps_entry_for_entry(clock, content, metadata):
    rt = InMemoryCommunicationRuntime(None, clock)
    msg = await rt.send(env(content=content, metadata=metadata, ttl=10.0))
    want = [list(dict(msg.content or {}).items()), list(msg.metadata.items())]
    msg.metadata["later"] = 1
    clock.now = 109.0
    [read] = await rt.get_messages("b")
    clock.now = 110.5
    [gone] = rt.sweep()
    for copy in (read, gone):
        assert type(copy.content) is dict and type(copy.metadata) is dict
        assert [list(copy.content.items()), list(copy.metadata.items())] == want
    assert gone.status == MessageStatus.EXPIRED and rt.namespaces() == {"__default__": 0}


async def test_expiry_reads_stamps_under_keys_equal_to_the_stamp_names(clock):
    # The caller's own key objects stay in the map (the stamp replaces their values only).
    own = {"".join(["_sent", "_at"]): 0.0, "".join(["tt", "l"]): 1.0}
    assert all(key is not sys.intern(key) for key in own)
    rt = InMemoryCommunicationRuntime(None, clock)
    await rt.send(env(metadata=own, ttl=10.0))
    clock.now = 110.0
    assert len(await rt.get_messages("b")) == 1
    clock.now = 110.5
    assert await rt.get_messages("b") == [] and len(rt.sweep()) == 1


async def test_a_cycle_through_a_stored_copy_is_collected(clock):
    rt = InMemoryCommunicationRuntime(None, clock)
    payload = Payload()
    payload.rt = rt
    await rt.send(env(content={"p": payload}, metadata={"p": payload}))
    alive = weakref.ref(payload)
    del rt, payload
    gc.collect()
    assert alive() is None


async def test_send_uses_the_protocol_the_table_holds_at_the_time(rt, monkeypatch):
    class Tagging(DirectProtocol):
        async def prepare(self, message):
            await asyncio.sleep(0)
            message.content = {"tagged": True}
            return message

    monkeypatch.setitem(PROTOCOLS, MessageType.DIRECT, Tagging())
    assert (await rt.send(env())).content == {"tagged": True}
    assert [m.content for m in await rt.get_messages("b")] == [{"tagged": True}]


# ---- tenants -------------------------------------------------------------------------------------

async def test_namespace_cap(clock):
    rt = InMemoryCommunicationRuntime(None, clock, max_namespaces=1)
    await rt.send(env(), tenant="A")
    assert await rt.get_messages("a", tenant="B") == [] and await rt.subscribers("t", tenant="B") == []
    with pytest.raises(SwarmCapacityError) as err:
        await rt.send(env(), tenant="B")
    assert err.value.details == {"resource": "communication namespace", "limit": 1}
    with pytest.raises(SwarmCapacityError):
        await rt.subscribe("t", "a", tenant="B")
    await rt.subscribe("t", "a", tenant="A")
    assert rt.namespaces() == {"A": 1}
    topics_only = InMemoryCommunicationRuntime(max_namespaces=1)
    await topics_only.subscribe("t", "a", tenant="A")
    assert topics_only.namespaces() == {}
    with pytest.raises(SwarmCapacityError):
        await topics_only.send(env(), tenant="B")
    free = InMemoryCommunicationRuntime(max_namespaces=0)
    for t in "XYZ":
        await free.send(env(), tenant=t)
    with pytest.raises(ValueError, match="reserved"):
        await free.send(env(), tenant="__default__")
    with pytest.raises(TypeError, match="tenant must be a string or None"):
        await free.get_messages("a", tenant=3)


async def test_tenants_do_not_cross(clock):
    reg = InMemoryAgentOrganizationRegistry()
    for tenant in ("A", "B"):
        for org_id in ("u1", "u2"):
            await reg.register(OrganizationDescriptor(organization_id=org_id), tenant=tenant)
    rt = InMemoryCommunicationRuntime(reg, clock)
    sent = await rt.send(env("u1", "u2", kind=MessageType.REQUEST_RESPONSE, correlation_id="c"), tenant="A")
    assert sent.status == MessageStatus.DELIVERED
    assert await rt.get_messages("u2", tenant="B") == [] and len(await rt.get_messages("u2", tenant="A")) == 1
    assert (await rt.send(env("u1", "u2"))).status == MessageStatus.FAILED  # default tenant has no u2
    for call in (rt.reply(env("u2", "u1"), "c", tenant="B"), rt.await_reply("c", "u1", tenant="B")):
        with pytest.raises(CommunicationError):
            await call
    sid = await rt.subscribe("t", "u1", tenant="A")
    assert await rt.subscribers("t", tenant="B") == [] and await rt.publish("t", "u2", {}, tenant="B") == []
    with pytest.raises(CommunicationError):
        await rt.unsubscribe(sid, "u1", tenant="B")
    assert [m.receiver_id for m in await rt.broadcast("u1", {}, tenant="B")] == ["u2"]
    assert len(await rt.get_messages("u2", tenant="A")) == 1
    await rt.multicast("u1", {}, ["u2"], tenant="A")
    assert len(await rt.get_messages("u2", tenant="A")) == 2 and len(await rt.get_messages("u2", tenant="B")) == 1
    clock.now += 400
    assert len(rt.sweep(tenant="A")) == 2 and len(await rt.get_messages("u2", tenant="B")) == 0
    assert rt.namespaces() == {"A": 0, "B": 1}


# ---- the mailbox's indexes against a plain model ----------------------------------------------

class Model:
    """A mailbox as plain lists: one per namespace, every sweep and read a walk of the whole list."""

    def __init__(self, clock):
        self.clock, self.mail = clock, {}

    @staticmethod
    def expired(m, now):
        return m["ttl"] is not None and now - m["sent"] > m["ttl"]

    def sweep(self, ns):
        now = self.clock()
        box = self.mail.get(ns, [])
        gone = [m for m in box if self.expired(m, now)]
        self.mail[ns] = [m for m in box if not self.expired(m, now)]
        return [m["n"] for m in gone]

    def file(self, ns, n, sender, receiver, ttl):
        self.mail.setdefault(ns, []).append({"n": n, "s": sender, "r": receiver, "sent": self.clock(), "ttl": ttl})

    def send(self, ns, n, sender, receiver, ttl):
        self.sweep(ns)
        self.file(ns, n, sender, receiver, ttl)

    def read(self, ns, org):
        now = self.clock()
        return [m["n"] for m in self.mail.get(ns, []) if (m["s"] == org or m["r"] == org) and not self.expired(m, now)]


IDS = ["a", "b", "c", Sub("a"), 7]
TTLS = [None, 0.0, 0.5, 1, 1.5, 2.0, 2.5, 3, 3.5, 4.0, 5.5, 6, 7.25, 8.0, 1e300, float("inf"), Fraction(3, 2), 10**30]


# The share of the clock's readings that are not plain numbers: a few, or most (copies stamped with
# them are filed by Python's comparisons).
@pytest.mark.parametrize("seed, filled, steps, odd", [(1, 0, 1500, 0.02), (2, 0, 1500, 0.02), (1, 1030, 400, 0.02),
                                                      (3, 1030, 400, 0.02), (4, 0, 1500, 0.6), (5, 1030, 400, 0.6)])
async def test_mailbox_indexes_agree_with_the_plain_walk(seed, filled, steps, odd):
    rng = random.Random(seed)
    clock = FakeClock(0.0)
    rt, model = InMemoryCommunicationRuntime(None, clock), Model(clock)
    # Long-lived mail from the start makes the mailboxes large enough to be read through their index.
    for n in range(-filled, 0):
        sender, receiver, ttl = rng.choice(IDS + ["f"]), rng.choice(IDS + ["g"]), rng.choice([None, 1e9])
        for ns in (None, "T"):
            await rt.send(MessageEnvelope(message=Message(sender_id=sender, receiver_id=receiver, content={"n": n}),
                                          ttl=ttl), tenant=ns)
            model.file(ns or "__default__", n, sender, receiver, ttl)  # nothing can expire yet
    for n in range(steps):
        ns = rng.choice([None, "T"])
        step = rng.random()
        if step < 0.05:
            clock.now = max(0.0, clock.now - rng.choice([0.5, 3.0, 20.0]))  # the clock goes back
        elif step < 0.05 + odd:
            clock.now = Fraction(clock.now) + Fraction(1, 3)  # a reading that is not a plain number
        else:
            clock.now = float(clock.now) + rng.choice([0.0, 0.1, 0.25, 1.0])
        action = rng.random()
        if action < 0.6:
            sender, receiver, ttl = rng.choice(IDS), rng.choice(IDS), rng.choice(TTLS)
            await rt.send(MessageEnvelope(message=Message(sender_id=sender, receiver_id=receiver, content={"n": n}),
                                          ttl=ttl), tenant=ns)
            model.send(ns or "__default__", n, sender, receiver, ttl)
        elif action < 0.9:
            org = rng.choice(IDS + ["zz", Sub("b")])
            got = [m.content["n"] for m in await rt.get_messages(org, tenant=ns)]
            assert got == model.read(ns or "__default__", org), (n, org)
        else:
            gone = rt.sweep(tenant=ns)
            assert [m.content["n"] for m in gone] == model.sweep(ns or "__default__")
            assert all(m.status == MessageStatus.EXPIRED for m in gone)
        assert rt.namespaces() == {k: len(v) for k, v in model.mail.items() if k in rt.namespaces()}
        if n % 50 == 0:
            await asyncio.sleep(0)  # lets a slice of dropped copies be freed


class Tally:
    """Seconds as a number type of the caller's own, counting every sum, difference and comparison
    made with it."""

    calls = 0

    def __init__(self, v):
        self.v = v

    def _op(fn, wrap):
        def method(self, other):
            Tally.calls += 1
            got = fn(self.v, other.v if isinstance(other, Tally) else other)
            return Tally(got) if wrap else got
        return method

    __add__ = __radd__ = _op(lambda a, b: a + b, True)
    __sub__ = _op(lambda a, b: a - b, True)
    __rsub__ = _op(lambda a, b: b - a, True)
    __lt__ = _op(lambda a, b: a < b, False)
    __le__ = _op(lambda a, b: a <= b, False)
    __gt__ = _op(lambda a, b: a > b, False)
    __ge__ = _op(lambda a, b: a >= b, False)
    __eq__ = _op(lambda a, b: a == b, False)
    __hash__ = None


@pytest.mark.parametrize("kind", [MessageType.DIRECT, MessageType.REQUEST_RESPONSE])
async def test_a_send_costs_the_same_however_much_is_open_with_a_clock_of_the_callers_number_type(kind):
    clock = FakeClock(Tally(0.0))
    rt = InMemoryCommunicationRuntime(None, clock)
    per_send, sent = {}, 0
    for held in (10, 1000):
        while sent < held:
            sent += 1
            clock.now = Tally(sent / 1000)
            await rt.send(env(kind=kind, correlation_id=f"c{sent}"))
        Tally.calls = 0
        for _ in range(5):
            sent += 1
            clock.now = Tally(sent / 1000)
            await rt.send(env(kind=kind, correlation_id=f"c{sent}"))
        per_send[held] = Tally.calls / 5
    assert per_send[1000] == per_send[10] <= 10, per_send
    clock.now = Tally(1000.0)
    assert len(rt.sweep()) == sent  # every copy expired, in order
    assert rt.namespaces() == {"__default__": 0}


class Moody:
    """Seconds whose `==` raises (so no order of them can be trusted), or whose comparisons sweep the
    runtime again from inside the runtime's own."""

    mode, rt = None, None

    def __init__(self, v):
        self.v = v

    @staticmethod
    def _of(o):
        return o.v if isinstance(o, Moody) else o

    def __add__(self, o):
        return Moody(self.v + Moody._of(o))

    __radd__ = __add__

    def __sub__(self, o):
        return Moody(self.v - Moody._of(o))

    def __rsub__(self, o):
        return Moody(Moody._of(o) - self.v)

    def __eq__(self, o):
        if Moody.mode == "equality raises":
            raise ArithmeticError("these seconds have no equality")
        return self.v == Moody._of(o)

    __hash__ = None

    def _compared(self, o, fn):
        if Moody.mode == "sweeps again":
            Moody.rt.sweep()
        return fn(self.v, Moody._of(o))

    def __lt__(self, o):
        return self._compared(o, lambda a, b: a < b)

    def __gt__(self, o):
        return self._compared(o, lambda a, b: a > b)


@pytest.mark.parametrize("mode", ["equality raises", "sweeps again"])
async def test_times_that_cannot_be_ordered_or_that_sweep_again_still_expire_as_python_compares_them(mode):
    clock = FakeClock(Moody(0))
    rt = InMemoryCommunicationRuntime(None, clock)
    Moody.mode, Moody.rt = mode, rt
    try:
        for t in range(50):
            clock.now = Moody(t)
            kind = MessageType.REQUEST_RESPONSE if t % 2 else MessageType.DIRECT
            await rt.send(env(kind=kind, ttl=100, correlation_id=f"c{t}", content={"t": t}))
        clock.now = Moody(130)  # what was sent before 30 has expired
        gone = [m.content["t"] for m in rt.sweep()]
        if mode == "equality raises":
            assert gone == list(range(30))
        assert rt.namespaces() == {"__default__": 20}
        assert [m.content["t"] for m in await rt.get_messages("a")] == list(range(30, 50))
        assert [t for t in range(1, 50, 2) if await _open(rt, f"c{t}")] == list(range(31, 50, 2))
    finally:
        Moody.mode = Moody.rt = None


async def _open(rt, cid):
    try:
        await rt.await_reply(cid, "a", timeout=0)
    except CommunicationError as e:
        assert e.code in ("REPLY_TIMEOUT", "CORRELATION_NOT_PENDING"), e.code
        return e.code == "REPLY_TIMEOUT"
    raise AssertionError("an unanswered request gave a reply")


@pytest.mark.parametrize("seed", [1, 2, 3])
async def test_open_requests_close_as_python_compares_their_deadlines(seed):
    # Deadlines of plain numbers and of the caller's own, in and out of order, against readings of
    # both kinds: every sweep (a send's own, or a call) closes exactly those whose deadline the clock
    # has passed.
    rng = random.Random(seed)
    clock = FakeClock(Fraction(0))
    rt = InMemoryCommunicationRuntime(None, clock)
    deadlines = {}

    def swept():
        now = clock()
        for cid in [c for c, at in deadlines.items() if at is not None and at < now]:
            del deadlines[cid]

    for n in range(800):
        move = rng.random()
        if move < 0.1:
            clock.now = clock.now - rng.choice([Fraction(1, 2), 3, 20.0])  # the clock goes back
        elif move < 0.6:
            clock.now = Fraction(clock.now) + rng.choice([0, Fraction(1, 3), Fraction(5, 2)])
        else:
            clock.now = float(clock.now) + rng.choice([0.0, 0.25, 1.0])
        action = rng.random()
        if action < 0.6:
            ttl = rng.choice([None, 0.5, 1, 2.5, 10.0, Fraction(1, 3), Fraction(7, 2), 10**30])
            cid = f"c{n}"
            await rt.send(env(kind=MessageType.REQUEST_RESPONSE, ttl=ttl, correlation_id=cid))
            swept()
            deadlines[cid] = None if ttl is None else clock() + ttl
        elif action < 0.8:
            rt.sweep()
            swept()
        else:
            for cid in rng.sample(sorted(deadlines) + [f"c{n - 1}"], min(5, len(deadlines) + 1)):
                assert await _open(rt, cid) == (cid in deadlines), (n, cid)
    rt.sweep()
    swept()
    for n in range(800):
        assert await _open(rt, f"c{n}") == (f"c{n}" in deadlines), n


async def test_a_large_expired_batch_leaves_at_once_and_is_freed_in_slices():
    clock = FakeClock(0.0)
    rt = InMemoryCommunicationRuntime(None, clock)
    alive = []
    for i in range(12_000):
        value = Payload()
        alive.append(weakref.ref(value))
        await rt.send(MessageEnvelope(message=Message(sender_id=f"o{i % 50}", receiver_id="hub",
                                                      content={"v": value}), ttl=5.0))
        del value
    live = Payload()
    await rt.send(MessageEnvelope(message=Message(sender_id="o1", receiver_id="hub", content={"v": live}), ttl=5.0))
    clock.now = 100.0
    await rt.send(MessageEnvelope(message=Message(sender_id="o2", receiver_id="hub"), ttl=None))
    # gone from the mailbox at once, also for a clock that goes back before they are freed
    assert rt.namespaces() == {"__default__": 1}
    clock.now = 1.0
    assert [m.sender_id for m in await rt.get_messages("hub")] == ["o2"] and rt.sweep() == []
    assert 0 < sum(r() is not None for r in alive) < 12_000  # freed in slices, not at once
    for _ in range(20):
        await asyncio.sleep(0)
    assert sum(r() is not None for r in alive) == 0


@pytest.fixture
def package_clock():
    """The package's manual clock, which the loop's slice clock reads (this module's `clock` is the
    runtime's own clock)."""
    import quarlo._bridge_testing as bridge

    bridge.install_test_clock(False)
    try:
        yield bridge
    finally:
        bridge.remove_test_clock()


class CostlyPayload:
    """Moves the package's manual clock on by `cost` seconds when freed: freeing takes time."""

    def __init__(self, clock, cost):
        self.clock, self.cost = clock, cost

    def __del__(self):
        self.clock.advance_test_clock(self.cost)


async def mark(log, text):
    log.append(text)


@pytest.mark.parametrize("cost", [0.0, 0.0001])
async def test_a_large_expired_batch_is_freed_on_the_loop_slice_clock(package_clock, cost):
    """With freeing taking no time, what is left after the sending operation is freed in the loop's next
    pass; once freeing has spent the loop's slice, it steps aside and the loop's other tasks run
    between its passes, until every copy is freed."""
    ttl_clock = FakeClock(0.0)
    rt = InMemoryCommunicationRuntime(None, ttl_clock)
    alive = []
    for i in range(12_000):
        value = CostlyPayload(package_clock, cost)
        alive.append(weakref.ref(value))
        await rt.send(MessageEnvelope(message=Message(sender_id=f"o{i % 50}", receiver_id="hub",
                                                      content={"v": value}), ttl=5.0))
        del value
    ttl_clock.now = 100.0
    await rt.send(MessageEnvelope(message=Message(sender_id="o2", receiver_id="hub"), ttl=None))
    log = []
    other = asyncio.ensure_future(mark(log, "other"))
    passes = 0
    while any(r() is not None for r in alive):
        await asyncio.sleep(0)
        passes += 1
        assert passes < 200
    await other
    assert log == ["other"] and [m.sender_id for m in await rt.get_messages("hub")] == ["o2"]
    if cost == 0.0:
        assert passes == 1
    else:
        assert passes > 5


def test_freeing_left_pending_by_a_closed_loop_resumes_on_the_next():
    clock = FakeClock(0.0)
    rt = InMemoryCommunicationRuntime(None, clock)
    alive = []

    async def fill_and_drop():
        for i in range(9_000):
            value = Payload()
            alive.append(weakref.ref(value))
            await rt.send(MessageEnvelope(message=Message(sender_id="a", receiver_id="b", content={"v": value}),
                                          ttl=1.0))
            del value
        clock.now = 10.0
        await rt.send(MessageEnvelope(message=Message(sender_id="a", receiver_id="b"), ttl=None))

    reported = []
    loop = asyncio.new_event_loop()
    loop.set_exception_handler(lambda loop, context: reported.append(context["message"]))
    loop.run_until_complete(fill_and_drop())
    loop.close()  # with slices still to free
    gc.collect()
    assert sum(r() is not None for r in alive) > 0
    assert reported == []  # nothing reported destroyed while pending

    async def later():
        await rt.send(MessageEnvelope(message=Message(sender_id="a", receiver_id="b"), ttl=None))
        for _ in range(10):
            await asyncio.sleep(0)

    asyncio.run(later())
    assert sum(r() is not None for r in alive) == 0 and rt.namespaces() == {"__default__": 2}


# ---- a read while the mailbox changes ---------------------------------------------------------------

class Hooked:
    """An id compared by Python code: at its `at`-th comparison it runs `action`, then answers as `name`
    would (an organization's id), or never equal (a sender's id that is not a str)."""

    def __init__(self, at, action, name=None):
        self.at, self.action, self.name, self.calls = at, action, name, 0

    def __eq__(self, other):
        self.calls += 1
        if self.calls == self.at:
            self.action()
        return self.name is not None and isinstance(other, str) and other == self.name

    __hash__ = None


def in_another_thread(work):
    import threading
    thread = threading.Thread(target=work)
    thread.start()
    thread.join()


# The comparison that changes the mailbox comes halfway through: for an organization id compared
# by Python code (the read walks the whole mailbox) at the 1,001st copy, for a sender id that is not a
# str (a copy on the side list of odd ids, the rest read through the index) at the 500th such copy.
@pytest.mark.parametrize("odd_senders", [False, True])
async def test_a_read_gives_the_mailbox_as_it_began_whatever_changes_it_meanwhile(odd_senders):
    clock = FakeClock(0.0)
    rt = InMemoryCommunicationRuntime(None, clock)
    swept, alive = [], []

    def change():
        # every copy expires and is taken out and freed, and a new one is delivered, from another thread
        clock.now += 100.0
        swept.extend(rt.sweep())
        in_another_thread(lambda: asyncio.run(rt.send(env("a", "b", content={"n": -1}, ttl=None))))

    odd = Hooked(500, change) if odd_senders else None
    for n in range(2000):
        clock.now = n * 0.001
        value = Payload()
        alive.append(weakref.ref(value))
        sender = odd if odd_senders and n % 2 else "a"
        await rt.send(env(sender, "b", content={"n": n, "v": value}, ttl=10.0))
        del value
    reader = "b" if odd_senders else Hooked(2 * 1000 + 1, change, name="b")
    got = await rt.get_messages(reader)
    assert len(swept) == 2000  # the change did come in the middle of the read
    assert [m.content["n"] for m in got] == list(range(2000))
    assert all(m.content["v"] is r() for m, r in zip(got, alive))
    assert [m.content["n"] for m in await rt.get_messages("b")] == [-1]
    del got, swept[:]
    assert sum(r() is not None for r in alive) == 0  # what the read kept whole was freed as it ended


@pytest.mark.parametrize("readers", [1, 3])
def test_reads_beside_a_thread_that_delivers_and_sweeps_give_the_mailbox_of_one_moment(readers):
    import threading
    clock = FakeClock(0.0)
    rt = InMemoryCommunicationRuntime(None, clock)
    delivered, alive, stop = [], [], threading.Event()  # every copy's id, in delivery order

    async def step():
        # the oldest 25 copies expire, 25 new ones come, and a sweep takes the expired out
        clock.now += 0.05
        value = Payload()
        alive.append(weakref.ref(value))
        for _ in range(25):
            delivered.append((await rt.send(env("w", "hub", content={"v": value}, ttl=10.0))).message_id)
        assert all(m.status == MessageStatus.EXPIRED for m in rt.sweep())

    async def fill():
        for _ in range(200):
            await step()

    async def keep_changing():
        while not stop.is_set():
            await step()
            await asyncio.sleep(0)

    answers = []

    def read():
        async def reads():
            for _ in range(20 // readers):
                got = await rt.get_messages("hub")
                answers.append([m.message_id for m in got])
        asyncio.run(reads())

    asyncio.run(fill())
    writer = threading.Thread(target=lambda: asyncio.run(keep_changing()))
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # the reads let the others in every few dozen copies
    writer.start()
    try:
        threads = [threading.Thread(target=read) for _ in range(readers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        stop.set()
        writer.join()
        sys.setswitchinterval(old)
    at = {message_id: i for i, message_id in enumerate(delivered)}
    assert len(answers) == 20 // readers * readers
    for got in answers:
        # the copies live when the read began (the last 10 s of steps, give or take one at each end):
        # one run of consecutive deliveries, none twice or left out
        assert len(got) >= 199 * 25
        assert [at[message_id] for message_id in got] == list(range(at[got[0]], at[got[0]] + len(got)))
    clock.now += 100.0
    assert len(rt.sweep()) >= 199 * 25 and rt.namespaces() == {"__default__": 0}

    async def let_freeing_run():
        for _ in range(20):
            await asyncio.sleep(0)

    asyncio.run(let_freeing_run())
    gc.collect()
    assert sum(r() is not None for r in alive) == 0  # every copy the reads kept whole was freed
