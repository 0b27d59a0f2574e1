"""Swarm messaging: quarlo's InMemoryCommunicationRuntime against the same steps in plain Python, in one run.

100,000 direct sends into 100 tenant mailboxes (ten registered organizations per tenant, one in twenty sends
to an unknown receiver, which comes back FAILED and is not stored). A clock that moves 1 ms per send and a
time to live of 5 s let messages expire all through the run, so every send's sweep has work to do. Work per
send: the tenant's sweep (stale requests, expired mail marked EXPIRED and removed), the stamp (a fresh
32-hex id, four metadata entries), the protocol check, the registry lookup, the copy with its content and
metadata maps, and the append to the mailbox. The envelopes are built before the clock starts, for both.

Peer: the same steps in plain Python written the usual way: dataclass messages, uuid4().hex, a dict registry
behind an async get, a deque per tenant mailbox, and, for the sweep, a heap of deadlines so that it costs what
expired rather than a walk of the whole mailbox (as quarlo's does): expired messages are marked, popped off
the front of the deque as soon as they reach it, and the deque is compacted only when marked messages make up
half of it. Both runs end with the same mailbox sizes, the same number of messages removed by expiry over the
whole run, and the same live mail for a sample organization (checked). Rounds alternate between the two.
Goal: quarlo at most 0.3x the peer's time.
"""
import asyncio
import collections
import heapq
import random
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
ROUNDS = 3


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


class PRuntime:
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


def build_peer():
    clock = Clock()
    reg = PRegistry()
    for t in range(TENANTS):
        reg._orgs[f"tenant-{t:03d}"] = {f"org-{o}": object() for o in range(ORGS)}
    return PRuntime(reg, clock), clock


def ours_envelope(sender, receiver, content):
    return MessageEnvelope(Message(sender_id=sender, receiver_id=receiver, content=content), ttl=TTL)


def peer_envelope(sender, receiver, content):
    return PEnvelope(PMessage(sender_id=sender, receiver_id=receiver, content=content), ttl=TTL)


async def main():
    steps = plan()
    print(f"swarm messaging: {SENDS} sends into {TENANTS} tenant mailboxes, ttl {TTL}s, clock +1 ms per send")
    best_q = best_p = float("inf")
    for _ in range(ROUNDS):
        ours, oclock = await build_ours()
        envelopes = [(t, ours_envelope(s, r, c)) for t, s, r, c in steps]
        t0 = time.perf_counter()
        await run(ours, oclock, envelopes)
        tq = time.perf_counter() - t0
        eq = removed_by_expiry(ours, envelopes)
        peer, pclock = build_peer()
        envelopes = [(t, peer_envelope(s, r, c)) for t, s, r, c in steps]
        t0 = time.perf_counter()
        await run(peer, pclock, envelopes)
        tp = time.perf_counter() - t0
        ep = removed_by_expiry(peer, envelopes)
        assert ours.namespaces() == peer.namespaces() and eq == ep and eq > 0, "quarlo and the peer disagree"
        a = [(m.sender_id, m.receiver_id, m.content) for m in await ours.get_messages("org-3", tenant="tenant-007")]
        b = [(m.sender_id, m.receiver_id, m.content) for m in await peer.get_messages("org-3", tenant="tenant-007")]
        assert a == b and a, "quarlo and the peer disagree on a mailbox read"
        best_q, best_p = min(best_q, tq), min(best_p, tp)
    print(f"  removed by expiry over the run {eq}, live at the end {sum(ours.namespaces().values())}")
    print(f"  quarlo {best_q * 1000:8.1f} ms   plain Python {best_p * 1000:8.1f} ms   "
          f"ratio {best_q / best_p:.3f} (goal <= 0.3)")


if __name__ == "__main__":
    asyncio.run(main())
