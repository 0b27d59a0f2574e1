"""Messages the communication runtime makes (a broadcast's, a multicast's, a read's, an expiry
sweep's) stay out of the cyclic collector while they hold only texts, numbers and their enumeration
members, and look to a caller exactly like messages the constructor made."""
import copy
import gc
import pickle
import subprocess
import sys
import weakref

import pytest

from quarlo.swarm import InMemoryCommunicationRuntime, Message, MessageEnvelope
from quarlo.swarm.types.enums import MessageStatus, MessageType

FIELDS = ["message_id", "sender_id", "receiver_id", "content", "message_type", "status", "metadata",
          "correlation_id"]


async def made_by(way, content):
    """Messages of the runtime `way` made, holding `content`, with the runtime."""
    rt = InMemoryCommunicationRuntime(clock=lambda: 5.0)
    if way == "broadcast":
        return await rt.broadcast("a", content, ["b", "c"]), rt
    if way == "multicast":
        return await rt.multicast("a", content, ["b", "c"]), rt
    if way == "publish":
        for who in ("b", "c"):
            await rt.subscribe("news", who)
        return await rt.publish("news", "a", content), rt
    await rt.broadcast("a", content, ["b", "c"])
    return await rt.get_messages("a"), rt


@pytest.mark.parametrize("way", ["broadcast", "multicast", "publish", "read"])
async def test_messages_of_texts_and_numbers_stay_out_until_a_map_is_read(way):
    out, rt = await made_by(way, {"x": 1, "t": "text", "f": 0.5, "n": None})
    assert len(out) == 2 and not any(gc.is_tracked(m) for m in out)
    # Reading a map hands out a dict the caller may fill: the message is seen again from then on,
    # and keeps that very dict.
    m = out[0]
    metadata = m.metadata
    assert gc.is_tracked(m) and m.metadata is metadata and type(metadata) is dict
    metadata["mine"] = [m]
    assert m.metadata["mine"][0] is m
    assert not gc.is_tracked(out[1]) and out[1].content == {"x": 1, "t": "text", "f": 0.5, "n": None}
    assert gc.is_tracked(out[1]) and gc.is_tracked(out[1].content) is False  # a dict of atomic values


@pytest.mark.parametrize("way", ["broadcast", "multicast", "read"])
async def test_a_message_holding_a_container_stays_tracked(way):
    out, rt = await made_by(way, {"items": [1, 2], "inner": {"k": "v"}})
    assert all(gc.is_tracked(m) for m in out)
    assert out[0].content == {"items": [1, 2], "inner": {"k": "v"}}


async def test_a_cycle_through_a_read_message_is_collected():
    out, rt = await made_by("read", {"x": 1})

    class Node:
        pass

    node = Node()
    node.message = out[0]
    out[0].content["node"] = node
    alive = weakref.ref(node)
    del node, out
    gc.collect()
    assert alive() is None


async def test_an_expired_message_stays_out_as_well():
    now = [0.0]
    rt = InMemoryCommunicationRuntime(clock=lambda: now[0])
    await rt.send(MessageEnvelope(Message(sender_id="a", receiver_id="b"), ttl=1.0))
    now[0] = 5.0
    expired = rt.sweep()
    assert [m.status for m in expired] == [MessageStatus.EXPIRED] and not gc.is_tracked(expired[0])
    assert expired[0].metadata["ttl"] == 1.0


@pytest.mark.parametrize("way", ["broadcast", "read"])
async def test_made_messages_equal_constructed_ones(way):
    """Field values and types, equality, repr, copies and pickles are a constructed message's."""
    out, rt = await made_by(way, {"x": 1, "y": "two"})
    m, other = out
    built = Message(**{name: copy.deepcopy(getattr(other, name)) for name in FIELDS})
    built.receiver_id, built.message_id = m.receiver_id, m.message_id
    # Equality and repr read the maps without handing them out.
    assert m == built and built == m and repr(m) == repr(built) and not gc.is_tracked(m)
    assert type(m.message_type) is MessageType and type(m.status) is MessageStatus
    assert type(m.content) is dict and m.content == {"x": 1, "y": "two"} and m.content is m.content
    for again in (copy.copy(m), copy.deepcopy(m), pickle.loads(pickle.dumps(m))):
        assert type(again) is Message and again == built and repr(again) == repr(built)
    # A shallow copy shares the maps, as a dataclass's does, whether they were read before or not.
    untouched = (await rt.get_messages("a"))[0]
    twin = copy.copy(untouched)
    assert gc.is_tracked(untouched) and twin.content is untouched.content
    twin.content["z"] = 3
    assert untouched.content == {"x": 1, "y": "two", "z": 3}


async def test_a_callers_dict_is_kept_as_given_and_tracked():
    mine = {"x": 1}
    m = Message(sender_id="a", receiver_id="b", content=mine)
    assert m.content is mine and gc.is_tracked(m)
    rt = InMemoryCommunicationRuntime()
    sent = await rt.send(MessageEnvelope(m))
    assert sent is m and sent.content is mine and gc.is_tracked(sent)
    assert sent.metadata["ttl"] == 300.0


async def test_an_object_stored_by_the_runtime_tracks_the_message_again():
    """The runtime's own stores into a message (an id given to a request's correlation) keep the
    collector's view of it whole."""

    class Key(str):
        __slots__ = ("__dict__",)

    rt = InMemoryCommunicationRuntime()
    key = Key("id-1")
    key.back = None
    m = Message(message_id=key, sender_id="a", receiver_id="b", message_type=MessageType.REQUEST_RESPONSE)
    assert gc.is_tracked(m)
    await rt.send(MessageEnvelope(m))
    assert m.correlation_id is key
    key.back = m
    alive = weakref.ref(m)
    del m, key
    rt = None
    gc.collect()
    assert alive() is None


FULL_COLLECTIONS = r"""
import asyncio, gc, sys
from quarlo.swarm.communication.in_memory import InMemoryCommunicationRuntime
KIND = sys.argv[1]
full = []

def count(phase, info):
    if phase == "stop" and info["generation"] == 2:
        full.append(info)

async def main():
    ids = ["o%d" % i for i in range(20000)]
    rt = InMemoryCommunicationRuntime()
    if KIND == "read":
        for _ in range(5):
            await rt.broadcast("o", {"x": 1}, ids)
    gc.collect()
    gc.callbacks.append(count)
    got = await (rt.get_messages("o") if KIND == "read" else rt.broadcast("o", {"x": 1}, ids))
    assert len(got) == (100000 if KIND == "read" else 20000)
    # The young passes the caller's later work runs while it keeps the messages, then the
    # interpreter's own choice of the next pass.
    for _ in range(11):
        gc.collect(1)
    more = [[] for _ in range(2000)]
    gc.callbacks.remove(count)
    print(len(full))

asyncio.run(main())
"""


@pytest.mark.parametrize("kind", ["read", "broadcast"])
def test_kept_messages_bring_on_no_full_collection(kind):
    """100,000 messages a read makes (20,000 a broadcast makes), kept by the caller, add nothing to
    the old generation: the collector runs no full pass over the program's objects because of them.
    (A fresh interpreter, whose old generation is the package's own objects.)"""
    done = subprocess.run([sys.executable, "-c", FULL_COLLECTIONS, kind], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "0"
