"""Swarm messaging: quarlo's InMemoryCommunicationRuntime against the same steps in plain Python, in one run.

100,000 direct sends into 100 tenant mailboxes (ten registered organizations per tenant, one in twenty sends
to an unknown receiver, which comes back FAILED and is not stored). A clock that moves 1 ms per send and a
time to live of 5 s let messages expire all through the run, so every send's sweep has work to do. Work per
send: the tenant's sweep (stale requests, expired mail marked EXPIRED and removed), the stamp (a fresh
32-hex id, four metadata entries), the protocol check, the registry lookup, the copy with its content and
metadata maps, and the append to the mailbox. The envelopes are built before the clock starts, for both.

Peer: the same steps in plain Python, written the fast way a Python developer would for this loop (the
shortcuts quarlo itself takes): slotted dataclass messages; one clock reading per send shared by its sweep and
its stamp; the runtime reads its own in-process registry's dict directly instead of awaiting its `get` (quarlo
does the same with its built-in registry); version-4 ids drawn from kernel randomness read 4 KiB at a time
(quarlo buffers the same way); a deque per tenant mailbox, and, for the sweep, a heap of deadlines so that it
costs what expired rather than a walk of the whole mailbox (as quarlo's does): expired messages are marked,
popped off the front of the deque as soon as they reach it, and the deque is compacted only when marked
messages make up half of it. Both runs end with the same mailbox sizes, the same number of messages removed by
expiry over the whole run, and the same live mail for a sample organization, whose ids are 32-hex
version-4 ids on both sides (checked). Rounds alternate between the sides (the order flips every round);
each is timed after a collection, with only its own objects alive; the figures are the medians of the rounds.

The earlier peer (uuid4().hex per id, an awaited registry `get`, two clock readings per send, dataclasses
without slots) is still timed and checked alike, and its ratio printed, for one release.

Goal: quarlo at most 0.3x the peer's time.
"""
import asyncio
import collections
import gc
import heapq
import os
import random
import statistics
import time
import uuid
from dataclasses import dataclass, field
from typing import Any

from quarlo.swarm import (InMemoryAgentOrganizationRegistry, InMemoryCommunicationRuntime, Message, MessageEnvelope,
                          OrganizationDescriptor)

SENDS = 100_000
TENANTS = 100
ORGS = 10
TTL = 5.0
ROUNDS = 5


class Clock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


@dataclass
class PMessage:
    message_id: str = ""
    sender_id: str = ""
    receiver_id: str = ""
    content: dict = field(default_factory=dict)
    message_type: str = "direct"
    status: str = "pending"
    metadata: dict = field(default_factory=dict)
    correlation_id: str = ""


@dataclass
class PEnvelope:
    message: PMessage
    delivery_guarantee: str = "at_least_once"
    ttl: Any = 300.0
    retry_count: int = 3


class PRegistry:
    def __init__(self):
        self._orgs = {}

    async def get(self, organization_id, *, tenant=None):
        return self._orgs.get(tenant or "__default__", {}).get(organization_id)


CHANNELS = {"direct": "send", "request_response": "send", "broadcast": "broadcast", "multicast": "multicast",
            "pubsub": "publish", "event": "", "streaming": ""}


class EarlierPeer:
    """The peer of earlier releases: uuid4().hex, an awaited registry get, two clock readings per send."""

    def __init__(self, registry, clock):
        self._registry, self._clock = registry, clock
        self._messages, self._heaps, self._dead, self._seq = {}, {}, {}, 0

    def sweep(self, *, tenant=None):
        ns = tenant or "__default__"
        heap = self._heaps.get(ns)
        if not heap:
            return []
        now = self._clock()
        gone = []
        while heap and heap[0][0] <= now:
            _, seq, msg = heapq.heappop(heap)
            if now - msg.metadata["_sent_at"] > msg.metadata["ttl"]:
                gone.append((seq, msg))
            else:
                heapq.heappush(heap, (msg.metadata["_sent_at"] + msg.metadata["ttl"] + 1e-9, seq, msg))
                break
        if not gone:
            return []
        gone.sort(key=lambda x: x[0])
        for _, msg in gone:
            msg.status = "expired"
        mail = self._messages[ns]
        dead = self._dead[ns] + len(gone)
        while mail and mail[0].status == "expired":
            mail.popleft()
            dead -= 1
        if dead > len(mail) // 2:
            self._messages[ns] = collections.deque(m for m in mail if m.status != "expired")
            dead = 0
        self._dead[ns] = dead
        return [m for _, m in gone]

    async def send(self, envelope, *, tenant=None):
        self.sweep(tenant=tenant)
        msg = envelope.message
        if not msg.message_id:
            msg.message_id = uuid.uuid4().hex
        md = msg.metadata
        md["_sent_at"] = self._clock()
        md["ttl"] = envelope.ttl
        md["delivery_guarantee"] = envelope.delivery_guarantee
        md["retry_count"] = envelope.retry_count
        if CHANNELS[msg.message_type] != "send":
            raise ValueError(msg.message_type)
        found = await self._registry.get(msg.receiver_id, tenant=tenant)
        msg.status = "delivered" if found is not None else "failed"
        if found is None:
            return msg
        copy = PMessage(msg.message_id, msg.sender_id, msg.receiver_id, dict(msg.content), msg.message_type,
                        msg.status, dict(msg.metadata), msg.correlation_id)
        ns = tenant or "__default__"
        if ns not in self._messages:
            self._messages[ns], self._dead[ns] = collections.deque(), 0
        self._messages[ns].append(copy)
        self._seq += 1
        heapq.heappush(self._heaps.setdefault(ns, []), (md["_sent_at"] + md["ttl"], self._seq, copy))
        return msg

    async def get_messages(self, organization_id, *, tenant=None):
        now = self._clock()
        return [PMessage(m.message_id, m.sender_id, m.receiver_id, dict(m.content), m.message_type, m.status,
                         dict(m.metadata), m.correlation_id)
                for m in self._messages.get(tenant or "__default__", [])
                if m.status != "expired" and (m.sender_id == organization_id or m.receiver_id == organization_id)
                and not now - m.metadata["_sent_at"] > m.metadata["ttl"]]

    def namespaces(self):
        return {ns: len(v) - self._dead[ns] for ns, v in self._messages.items()}


@dataclass(slots=True)
class SMessage:
    message_id: str = ""
    sender_id: str = ""
    receiver_id: str = ""
    content: dict = field(default_factory=dict)
    message_type: str = "direct"
    status: str = "pending"
    metadata: dict = field(default_factory=dict)
    correlation_id: str = ""


@dataclass(slots=True)
class SEnvelope:
    message: SMessage
    delivery_guarantee: str = "at_least_once"
    ttl: Any = 300.0
    retry_count: int = 3


_VERSION_MASK = ~(0xF000 << 64) & ~(0xC000 << 48)
_VERSION_BITS = (0x4000 << 64) | (0x8000 << 48)


class Ids:
    """32-hex version-4 ids from kernel randomness read 4 KiB (256 ids) at a time."""
    __slots__ = ("buf", "pos")

    def __init__(self):
        self.buf, self.pos = b"", 4096

    def __call__(self):
        p = self.pos
        if p >= 4096:
            self.buf, p = os.urandom(4096), 0
        self.pos = p + 16
        return "%032x" % (int.from_bytes(self.buf[p:p + 16], "big") & _VERSION_MASK | _VERSION_BITS)


class PRuntime(EarlierPeer):
    def __init__(self, registry, clock):
        super().__init__(registry, clock)
        self._ids = Ids()

    def _sweep(self, ns):
        """The sweep of `send`: gives the clock reading it took, None when it had nothing to test."""
        heap = self._heaps.get(ns)
        if not heap:
            return None
        now = self._clock()
        gone = []
        while heap and heap[0][0] <= now:
            _, seq, msg = heapq.heappop(heap)
            md = msg.metadata
            if now - md["_sent_at"] > md["ttl"]:
                gone.append((seq, msg))
            else:
                heapq.heappush(heap, (md["_sent_at"] + md["ttl"] + 1e-9, seq, msg))
                break
        if gone:
            if len(gone) > 1:
                gone.sort(key=lambda x: x[0])
            for _, msg in gone:
                msg.status = "expired"
            mail = self._messages[ns]
            dead = self._dead[ns] + len(gone)
            while mail and mail[0].status == "expired":
                mail.popleft()
                dead -= 1
            if dead > len(mail) // 2:
                self._messages[ns] = collections.deque(m for m in mail if m.status != "expired")
                dead = 0
            self._dead[ns] = dead
        return now

    async def send(self, envelope, *, tenant=None):
        ns = tenant or "__default__"
        now = self._sweep(ns)
        if now is None:
            now = self._clock()
        msg = envelope.message
        if not msg.message_id:
            msg.message_id = self._ids()
        md = msg.metadata
        ttl = envelope.ttl
        md["_sent_at"] = now
        md["ttl"] = ttl
        md["delivery_guarantee"] = envelope.delivery_guarantee
        md["retry_count"] = envelope.retry_count
        if CHANNELS[msg.message_type] != "send":
            raise ValueError(msg.message_type)
        registry = self._registry
        if type(registry) is PRegistry:
            found = registry._orgs.get(ns, {}).get(msg.receiver_id)
        else:
            found = await registry.get(msg.receiver_id, tenant=tenant)
        if found is None:
            msg.status = "failed"
            return msg
        msg.status = "delivered"
        copy = SMessage(msg.message_id, msg.sender_id, msg.receiver_id, dict(msg.content), msg.message_type,
                        "delivered", dict(md), msg.correlation_id)
        mail = self._messages.get(ns)
        if mail is None:
            mail = self._messages[ns] = collections.deque()
            self._dead[ns] = 0
        mail.append(copy)
        self._seq = seq = self._seq + 1
        heap = self._heaps.get(ns)
        if heap is None:
            heap = self._heaps[ns] = []
        heapq.heappush(heap, (now + ttl, seq, copy))
        return msg


def plan(seed=61):
    rng = random.Random(seed)
    out = []
    for i in range(SENDS):
        t = f"tenant-{i % TENANTS:03d}"
        receiver = f"org-{rng.randrange(ORGS)}" if rng.random() >= 0.05 else "nobody"
        out.append((t, f"org-{rng.randrange(ORGS)}", receiver, {"n": i}))
    return out


async def run(runtime, clock, envelopes):
    for tenant, envelope in envelopes:
        clock.now += 0.001
        await runtime.send(envelope, tenant=tenant)


def removed_by_expiry(runtime, envelopes):
    """Messages stored over the run less those still in a mailbox."""
    stored = sum(1 for _, e in envelopes if e.message.status != "failed")
    return stored - sum(runtime.namespaces().values())


async def build_ours():
    clock = Clock()
    reg = InMemoryAgentOrganizationRegistry()
    for t in range(TENANTS):
        for o in range(ORGS):
            await reg.register(OrganizationDescriptor(organization_id=f"org-{o}"), tenant=f"tenant-{t:03d}")
    return InMemoryCommunicationRuntime(reg, clock), clock


def build_peer(cls):
    clock = Clock()
    reg = PRegistry()
    for t in range(TENANTS):
        reg._orgs[f"tenant-{t:03d}"] = {f"org-{o}": object() for o in range(ORGS)}
    return cls(reg, clock), clock


def ours_envelope(sender, receiver, content):
    return MessageEnvelope(Message(sender_id=sender, receiver_id=receiver, content=content), ttl=TTL)


def peer_envelope(sender, receiver, content):
    return SEnvelope(SMessage(sender_id=sender, receiver_id=receiver, content=content), ttl=TTL)


def earlier_envelope(sender, receiver, content):
    return PEnvelope(PMessage(sender_id=sender, receiver_id=receiver, content=content), ttl=TTL)


def version4(message_id):
    parsed = uuid.UUID(hex=message_id)
    return parsed.hex == message_id and parsed.version == 4


async def timed_peer(cls, envelope, steps):
    peer, clock = build_peer(cls)
    envelopes = [(t, envelope(s, r, c)) for t, s, r, c in steps]
    gc.collect()
    t0 = time.perf_counter()
    await run(peer, clock, envelopes)
    return time.perf_counter() - t0, peer, removed_by_expiry(peer, envelopes)


async def timed_ours(steps):
    ours, oclock = await build_ours()
    envelopes = [(t, ours_envelope(s, r, c)) for t, s, r, c in steps]
    gc.collect()
    t0 = time.perf_counter()
    await run(ours, oclock, envelopes)
    tq = time.perf_counter() - t0
    read = await ours.get_messages("org-3", tenant="tenant-007")
    assert all(version4(m.message_id) for m in read), "quarlo's ids are not version-4 hex"
    return tq, ours.namespaces(), removed_by_expiry(ours, envelopes), [(m.sender_id, m.receiver_id, m.content)
                                                                          for m in read]


async def timed_side(cls, envelope, steps):
    tp, peer, removed = await timed_peer(cls, envelope, steps)
    read = await peer.get_messages("org-3", tenant="tenant-007")
    assert all(version4(m.message_id) for m in read), "the peer's ids are not version-4 hex"
    return tp, peer.namespaces(), removed, [(m.sender_id, m.receiver_id, m.content) for m in read]


async def main():
    steps = plan()
    print(f"swarm messaging: {SENDS} sends into {TENANTS} tenant mailboxes, ttl {TTL}s, clock +1 ms per send")
    sides = {"quarlo": lambda: timed_ours(steps), "peer": lambda: timed_side(PRuntime, peer_envelope, steps),
             "earlier": lambda: timed_side(EarlierPeer, earlier_envelope, steps)}
    times = {name: [] for name in sides}
    for round_no in range(ROUNDS):
        # The order flips every round; each side is timed with only its own objects alive.
        order = list(sides) if round_no % 2 == 0 else list(sides)[::-1]
        outcome = {}
        for name in order:
            t, sizes, removed, read = await sides[name]()
            times[name].append(t)
            outcome[name] = (sizes, removed, read)
        sizes, eq, a = outcome["quarlo"]
        for name in ("peer", "earlier"):
            assert outcome[name][:2] == (sizes, eq) and eq > 0, "quarlo and the peer disagree"
            assert outcome[name][2] == a and a, "quarlo and the peer disagree on a mailbox read"
    q, p, e = (statistics.median(times[name]) for name in ("quarlo", "peer", "earlier"))
    print(f"  removed by expiry over the run {eq}, live at the end {sum(sizes.values())}")
    print(f"  quarlo {q * 1000:8.1f} ms   plain Python {p * 1000:8.1f} ms   "
          f"ratio {q / p:.3f} (goal <= 0.3; medians of {ROUNDS} alternating rounds, outputs matched)")
    print(f"  against the earlier peer ({e * 1000:.1f} ms): ratio {q / e:.3f}")


if __name__ == "__main__":
    asyncio.run(main())
