"""Swarm governance: quarlo's governed swarm manager gate and its audit log against the same steps in plain
Python, in one run.

Gate: InMemorySwarmManager.resolve_conflict with a stand-in conflict resolver (an `async def resolve` that
returns a fixed resolution, shared by both sides), so what is timed is the gate. The policy manager holds 100
rules of the operation's type ("resolve_conflict") plus 100 rules of other types. Their conditions are over
the request's organization, metadata (one of them a dotted path into a nested map) and tenant, in the
condition language's forms, and each rarely holds, so a call examines most of its type's rules before one
matches or none does; priorities are 0-99, one rule in five denies, one in twenty is disabled. Security is
strict: the calling organizations hold 20 permission grants each (one of them lacks "resolve_conflict") and
50 resource patterns (the one that covers most conflicts last, so a conflict outside it is refused after all
50). The audit log is on (one entry for the permission check, one for the access check, one for the gate's
verdict). So calls are allowed, refused by a policy rule, refused for the permission and refused for the
resource, in shares the run prints. 100,000 calls per side, in four interleaved rounds of 25,000.

Peer: the same gate in plain Python at its best: each rule's condition compiled once, when the rule is
added, into a Python closure by a plain-Python reading of the condition language (field path, operator,
literal or literal list; the predicates only read the context, so no copy of it is made per rule), the
enabled rules of each type kept sorted by priority (re-sorted only when a rule is added), a dict of
permission sets and of pattern lists, str.startswith for patterns, a deque per namespace in an OrderedDict for
the audit log, slotted dataclass records, every step of the interface an `async def` awaited in turn. Both
give the same results (status and output) and the same audit log, entry for entry (checked before timing and
after every timed round, by the retained log). Rounds alternate, the side that goes first changing every
round. Goal: quarlo at most 0.3x the peer's time and under 10 us per call.

Audit log: 1,000,000 `audit_log` writes spread at random over 20,000 namespaces into a log capped at 20
entries per namespace and 5,000 namespaces, so both caps act all the time, in two rounds of 500,000 writes
per side on fresh logs, the sides taking turns (the one that goes first changing every round). Peer: the plain-Python log written as the audit log's steps:
an OrderedDict of deques (move_to_end on every write, popitem(last=False) to drop the least recently written
namespace, popleft to evict), a dict of dropped counts, a set of warned namespaces, a slotted dataclass entry
per write, an `async def audit_log`. The caps' warnings go to the module loggers on both sides, which the
benchmark sets to ERROR (a warning per dropped namespace would otherwise time the logging package). Each
round both end with the same retained entries per namespace and the same lost counts (checked). Goal: at
most 0.5x the peer.
"""
import asyncio
import logging
import math
import random
import time
from collections import OrderedDict, deque
from dataclasses import dataclass, field

from quarlo.organization.policy.conditions import evaluate_condition
from quarlo.swarm import (ConflictResolution, InMemoryPolicyManager, InMemorySecurityManager, InMemorySwarmManager,
                          PolicyRule, SwarmRequest)
from quarlo.swarm.interfaces import ConflictResolver

CALLS = 100_000
ROUNDS = 4
AUDIT_ROUNDS = 2
WRITES = 1_000_000
NAMESPACES = 20_000
ORGS = ["acme", "beta", "gamma", "delta", "eps", "zeta"]


# ---- the plain-Python peer ----------------------------------------------------------------------------

def resolve_tenant(tenant):
    if tenant is None:
        return "__default__"
    if not isinstance(tenant, str):
        raise TypeError(f"tenant must be a string or None, got {type(tenant).__name__}")
    if tenant == "__default__":
        raise ValueError("tenant='__default__' is reserved for the implicit default namespace; pass tenant=None "
                         "to reach it.")
    return tenant


@dataclass(slots=True)
class PEntry:
    event_type: str = ""
    actor: str = ""
    target: str = ""
    details: dict = field(default_factory=dict)


@dataclass(slots=True)
class PResult:
    request_id: str = ""
    status: str = ""
    output: dict = field(default_factory=dict)
    metadata: dict = field(default_factory=dict)


plain_logger = logging.getLogger("bench.swarm_governance.plain")


# The condition language read in plain Python, once per rule: a predicate (a closure) per condition.

def _literal(token):
    token = token.strip()
    if len(token) >= 2 and token[0] in "\"'" and token[-1] == token[0]:
        return token[1:-1]
    low = token.lower()
    if low in ("true", "false"):
        return low == "true"
    try:
        return int(token)
    except ValueError:
        pass
    try:
        return float(token)
    except ValueError:
        return token


def _num(value):
    if isinstance(value, (bool, int, float)):
        return float(value)
    if isinstance(value, str):
        try:
            return float(value)
        except ValueError:
            return math.nan
    return math.nan


def _field_reader(path):
    keys = path.split(".")
    if len(keys) == 1:
        key = keys[0]
        return lambda ctx: ctx.get(key) if isinstance(ctx, dict) else None

    def read(ctx):
        for key in keys:
            if not isinstance(ctx, dict) or key not in ctx:
                return None
            ctx = ctx[key]
        return ctx
    return read


def _contains(options, value):
    for option in options:
        if isinstance(value, str):
            if not isinstance(option, str):
                return False
            if option in value:
                return True
        elif isinstance(value, (list, dict)):
            if option in value:
                return True
        else:
            return False
    return False


def compile_condition(condition):
    text = condition.strip()
    if not text:
        return lambda ctx: True
    pieces = text.split(None, 2)
    if len(pieces) < 3:
        raise ValueError(f"malformed policy condition: {text!r}")
    path, op, rhs = pieces
    read = _field_reader(path)
    if op in ("==", "!="):
        lit = _literal(rhs)
        if op == "==":
            return lambda ctx: read(ctx) == lit
        return lambda ctx: read(ctx) != lit
    if op in (">", ">=", "<", "<="):
        b = _num(_literal(rhs))
        if op == ">":
            return lambda ctx: _num(read(ctx)) > b
        if op == ">=":
            return lambda ctx: _num(read(ctx)) >= b
        if op == "<":
            return lambda ctx: _num(read(ctx)) < b
        return lambda ctx: _num(read(ctx)) <= b
    if op in ("in", "not_in", "contains"):
        body = rhs.strip()
        if body.startswith("[") and body.endswith("]"):
            body = body[1:-1]
        options = [_literal(piece) for piece in body.split(",") if piece.strip()]
        if op == "in":
            return lambda ctx: read(ctx) in options
        if op == "not_in":
            return lambda ctx: read(ctx) not in options

        def contains(ctx):
            v = read(ctx)
            return v is not None and _contains(options, v)
        return contains
    raise ValueError(f"unknown operator {op!r} in condition: {text!r}")


class PlainAudit:
    def __init__(self, max_audit_entries=None, max_namespaces=None):
        self._max_audit_entries, self._max_namespaces = max_audit_entries, max_namespaces
        self._audit_logs: "OrderedDict[str, deque]" = OrderedDict()
        self._audit_dropped_by_ns: dict = {}
        self._overflow_warned: set = set()
        self._namespaces_dropped = 0

    def _log(self, tenant):
        ns = resolve_tenant(tenant)
        log = self._audit_logs.get(ns)
        if log is not None:
            if self._max_namespaces:
                self._audit_logs.move_to_end(ns)
            return ns, log
        if self._max_namespaces:
            while len(self._audit_logs) >= self._max_namespaces:
                self._drop_oldest_namespace()
        log = self._audit_logs[ns] = deque()
        return ns, log

    def _drop_oldest_namespace(self):
        ns, log = self._audit_logs.popitem(last=False)
        self._audit_dropped_by_ns[ns] = self._audit_dropped_by_ns.get(ns, 0) + len(log)
        self._overflow_warned.discard(ns)
        self._namespaces_dropped += 1
        plain_logger.warning("swarm audit log reached max_namespaces=%d; namespace %r (%d entries) dropped",
                             self._max_namespaces, ns, len(log))

    async def audit_log(self, event_type, actor, target, details, *, tenant=None):
        ns, log = self._log(tenant)
        log.append(PEntry(event_type, actor, target, details))
        cap = self._max_audit_entries
        if isinstance(cap, int) and cap > 0 and len(log) > cap:
            while len(log) > cap:
                log.popleft()
                self._audit_dropped_by_ns[ns] = self._audit_dropped_by_ns.get(ns, 0) + 1
            if ns not in self._overflow_warned:
                self._overflow_warned.add(ns)
                plain_logger.warning("swarm audit log for namespace %r reached max_audit_entries=%d", ns, cap)

    def retained(self):
        return sum(len(v) for v in self._audit_logs.values())

    def dropped(self):
        return sum(self._audit_dropped_by_ns.values())


class PlainSecurity(PlainAudit):
    def __init__(self, strict=False, **kw):
        super().__init__(**kw)
        self._strict = strict
        self._permissions: dict = {}
        self._resources: dict = {}

    def grant(self, organization_id, permission, *, tenant=None):
        self._permissions.setdefault(resolve_tenant(tenant), {}).setdefault(organization_id, set()).add(permission)

    def grant_resource(self, organization_id, pattern, *, tenant=None):
        self._resources.setdefault(resolve_tenant(tenant), {}).setdefault(organization_id, []).append(pattern)

    def resource_patterns(self, organization_id, *, tenant=None):
        return list(self._resources.get(resolve_tenant(tenant), {}).get(organization_id, ()))

    async def check_permission(self, organization_id, permission, *, tenant=None):
        held = self._permissions.get(resolve_tenant(tenant), {}).get(organization_id)
        allowed = (not self._strict) if held is None else permission in held
        await self.audit_log("check_permission", organization_id, permission, {"allowed": allowed}, tenant=tenant)
        return allowed

    async def validate_access(self, organization_id, resource, *, tenant=None):
        held = self._resources.get(resolve_tenant(tenant), {}).get(organization_id)
        if held is None:
            allowed = not self._strict
        else:
            allowed = any(resource.startswith(p[:-1]) if p.endswith("*") else p == resource for p in held)
        await self.audit_log("validate_access", organization_id, resource, {"allowed": allowed}, tenant=tenant)
        return allowed


class PlainPolicy:
    def __init__(self):
        self._rules: dict = {}
        self._ordered: dict = {}  # (namespace, rule type) -> [(predicate, allows)] by priority

    async def add_rule(self, rule, *, tenant=None):
        ns = resolve_tenant(tenant)
        self._rules.setdefault(ns, {})[rule.rule_id] = (rule, compile_condition(rule.condition))
        self._ordered = {key: v for key, v in self._ordered.items() if key[0] != ns}

    async def evaluate(self, rule_type, context, *, tenant=None):
        ns = resolve_tenant(tenant)
        candidates = self._ordered.get((ns, rule_type))
        if candidates is None:
            rules = [(r, p) for r, p in self._rules.get(ns, {}).values() if r.rule_type == rule_type and r.enabled]
            rules.sort(key=lambda rp: rp[0].priority)
            candidates = self._ordered[(ns, rule_type)] = [(p, r.action != "deny") for r, p in rules]
        for predicate, allows in candidates:
            if predicate(context):
                return allows
        return True


class PlainManager:
    def __init__(self, conflict, policy, security):
        self._conflict, self._policy, self._security = conflict, policy, security

    async def _audit(self, event, request, verdict, tenant=None):
        if self._security is None:
            return
        await self._security.audit_log(event_type=f"swarm.{event}", actor=request.organization_id or "",
                                       target=request.request_id, details={"verdict": verdict}, tenant=tenant)

    async def _guard(self, request, operation, tenant=None, *, event=None):
        event = event or operation
        context = dict(request.metadata or {})
        context["organization_id"] = request.organization_id
        context["operation"] = operation
        context["participants"] = request.participants or []
        context["tenant"] = tenant
        if self._policy is not None and not await self._policy.evaluate(operation, context, tenant=tenant):
            await self._audit(event, request, "denied", tenant)
            return PResult(request.request_id, "denied", {"reason": f"policy denied {operation}"})
        actor = request.organization_id or ""
        security = self._security
        if security is not None:
            if not await security.check_permission(actor, operation, tenant=tenant):
                await self._audit(event, request, "denied", tenant)
                return PResult(request.request_id, "denied", {"reason": f"permission denied for {operation}"})
            if security.resource_patterns(actor, tenant=tenant):
                meta = request.metadata or {}
                resource = f"swarm/conflict/{meta['conflict_id']}" if "conflict_id" in meta else "swarm/conflict/"
                if not await security.validate_access(actor, resource, tenant=tenant):
                    await self._audit(event, request, "denied", tenant)
                    return PResult(request.request_id, "denied",
                                   {"reason": f"resource {resource} is outside the patterns granted to {actor!r}"})
        await self._audit(event, request, "allowed", tenant)
        return None

    async def resolve_conflict(self, request, *, tenant=None):
        if self._conflict is None:
            raise RuntimeError("conflict component not configured")
        resolve_tenant(tenant)
        refused = await self._guard(request, "resolve_conflict", tenant)
        if refused is not None:
            return refused
        meta = request.metadata or {}
        conflict_id = meta.get("conflict_id")
        strategy = str(meta.get("strategy", "priority"))
        resolution = await self._conflict.resolve(conflict_id, strategy, tenant=tenant)
        reached = (resolution.metadata or {}).get("reached", True)
        return PResult(request.request_id, "resolved" if reached else "pending",
                       {"resolution": resolution.resolution, "strategy": strategy})


# ---- shared set-up -------------------------------------------------------------------------------------

class StandInResolver(ConflictResolver):
    def __init__(self):
        self.answer = ConflictResolution(conflict_id="c", resolution="winner:acme")

    async def detect(self, parties=None, *, tenant=None):
        return []

    async def resolve(self, conflict_id, strategy, *, tenant=None):
        return self.answer

    async def get_conflicts(self, *, tenant=None):
        return []


REGIONS = [f"r{i:02d}" for i in range(40)]
TAGS = [f"tag{i:02d}" for i in range(60)]


def make_condition(rng):
    """A condition in one of the language's forms that holds for about one request in a hundred or fewer."""
    form = rng.randrange(8)
    if form == 0:
        return f"organization_id == {rng.choice(ORGS[1:])}"
    if form == 1:
        return f"urgency > {rng.randint(97, 99)}"
    if form == 2:
        return f"region in [{', '.join(rng.sample(REGIONS, 1))}]"
    if form == 3:
        return f"tags contains {rng.choice(TAGS)}"
    if form == 4:
        return f"tenant == t{rng.randint(10, 99)}"
    if form == 5:
        return f"conflict_id == c{rng.randrange(1000)}"
    if form == 6:
        return f"meta.level == {rng.randrange(60, 100)}"
    return f"urgency <= {rng.randint(0, 1) - 1}"


def make_rules(rng):
    rules = []
    for i in range(200):
        rule_type = "resolve_conflict" if i % 2 == 0 else rng.choice(["query", "collaborate", "distribute"])
        rules.append(PolicyRule(rule_id=f"r{i}", rule_type=rule_type, condition=make_condition(rng),
                                action="deny" if rng.random() < 0.2 else "allow", priority=rng.randrange(100),
                                enabled=rng.random() >= 0.05))
    return rules


def make_requests(rng):
    out = []
    for i in range(CALLS // ROUNDS):
        org = "beta" if rng.random() < 0.05 else "acme"
        prefix = "x" if rng.random() < 0.05 else "c"
        meta = {"conflict_id": f"{prefix}{rng.randrange(1000)}", "urgency": rng.randint(0, 99),
                "region": rng.choice(REGIONS), "tags": rng.sample(TAGS, 2), "meta": {"level": rng.randrange(100)}}
        out.append(SwarmRequest(request_id=f"q{i}", organization_id=org, metadata=meta))
    return out


def audit_rows(entries):
    return [(e.event_type, e.actor, e.target, e.details) for e in entries]


async def gate_benchmark(rng):
    rules = make_rules(rng)
    resolver = StandInResolver()
    ours_policy, ours_sec = InMemoryPolicyManager(), InMemorySecurityManager(strict=True, max_audit_entries=10_000)
    peer_policy, peer_sec = PlainPolicy(), PlainSecurity(strict=True, max_audit_entries=10_000)
    for rule in rules:
        await ours_policy.add_rule(rule, tenant="t1")
        await peer_policy.add_rule(rule, tenant="t1")
    grants = {"acme": ["resolve_conflict"] + [f"perm{i}" for i in range(19)],
              "beta": [f"perm{i}" for i in range(20)]}
    patterns = [f"swarm/conflict/z{i}*" for i in range(49)] + ["swarm/conflict/c*"]
    for sec in (ours_sec, peer_sec):
        for org, held in grants.items():
            for g in held:
                sec.grant(org, g, tenant="t1")
            for p in patterns:
                sec.grant_resource(org, p, tenant="t1")
    ours = InMemorySwarmManager(conflict=resolver, policy=ours_policy, security=ours_sec)
    peer = PlainManager(resolver, peer_policy, peer_sec)
    requests = make_requests(rng)

    async def run(manager):
        return [await manager.resolve_conflict(r, tenant="t1") for r in requests]

    async def timed(manager):  # the results are dropped as they come, as a caller of the gate would
        for r in requests:
            await manager.resolve_conflict(r, tenant="t1")

    a, b = await run(ours), await run(peer)
    assert [(r.request_id, r.status, r.output) for r in a] == [(r.request_id, r.status, r.output) for r in b], \
        "quarlo and the peer disagree"
    assert audit_rows(ours_sec.get_audit_log(tenant="t1")) == audit_rows(peer_sec._audit_logs["t1"]), \
        "quarlo's and the peer's audit logs differ"
    sample = requests[:5_000]
    candidates = sorted((rp for rp in peer_policy._rules["t1"].values()
                         if rp[0].rule_type == "resolve_conflict" and rp[0].enabled), key=lambda rp: rp[0].priority)
    examined = 0
    for r in sample:
        context = dict(r.metadata, organization_id=r.organization_id, operation="resolve_conflict",
                       participants=[], tenant="t1")
        for rule, predicate in candidates:
            examined += 1
            held = evaluate_condition(rule.condition, context)
            assert predicate(context) == held, ("the peer reads a condition differently", rule.condition)
            if held:
                break
    reasons = {}
    for r in a:
        key = r.status if r.status != "denied" else "denied: " + r.output["reason"].split(" ")[0]
        reasons[key] = reasons.get(key, 0) + 1
    del a, b  # the timed rounds run without 100,000 kept results around
    times = {"quarlo": [], "plain Python": []}
    cpu = {"quarlo": 0.0, "plain Python": 0.0}  # time the loop thread was running (a shared machine preempts)
    sides = [("quarlo", ours), ("plain Python", peer)]
    for r in range(ROUNDS):
        for name, manager in (sides if r % 2 == 0 else sides[::-1]):
            t0, c0 = time.perf_counter(), time.thread_time()
            await timed(manager)
            times[name].append(time.perf_counter() - t0)
            cpu[name] += time.thread_time() - c0
        assert audit_rows(ours_sec.get_audit_log(tenant="t1")) == audit_rows(peer_sec._audit_logs["t1"]), \
            "quarlo's and the peer's audit logs differ"
    total = {k: sum(v) for k, v in times.items()}
    per_call = total["quarlo"] / CALLS * 1e6
    shares = ", ".join(f"{k} {v / len(requests):.0%}" for k, v in sorted(reasons.items()))
    print(f"swarm gate: resolve_conflict through policy (100 rules of its type), 20 grants, 50 patterns, strict, "
          f"audit on; {CALLS} calls per side in {ROUNDS} interleaved rounds")
    print(f"  outcomes: {shares}; {examined / len(sample):.1f} of {len(candidates)} conditions examined per call on average")
    for name, t in total.items():
        rounds = ", ".join(f"{x / len(requests) * 1e6:.2f}" for x in times[name])
        print(f"  {name:13s} {t * 1000:9.1f} ms  ({t / CALLS * 1e6:.2f} us per call; {cpu[name] / CALLS * 1e6:.2f} us "
              f"of it running; rounds {rounds} us per call)")
    print("  outputs matched: the same results and the same audit log (before timing and after every round)")
    print(f"  ratio quarlo / plain Python: {total['quarlo'] / total['plain Python']:.3f} (goal <= 0.3); "
          f"quarlo per call {per_call:.2f} us (goal < 10)")


async def audit_benchmark(rng):
    names = [f"ns{i}" for i in range(NAMESPACES)]
    per_round = WRITES // AUDIT_ROUNDS
    orders = [[names[rng.randrange(NAMESPACES)] for _ in range(per_round)] for _ in range(AUDIT_ROUNDS)]
    details = {"verdict": "allowed"}
    results = {"quarlo": 0.0, "plain Python": 0.0}
    retained = dropped = dropped_namespaces = 0
    for r, order in enumerate(orders):
        ours = InMemorySecurityManager(max_audit_entries=20, max_namespaces=5_000)
        peer = PlainAudit(max_audit_entries=20, max_namespaces=5_000)
        sides = [("quarlo", ours), ("plain Python", peer)]
        for name, log in (sides if r % 2 == 0 else sides[::-1]):
            write = log.audit_log
            t0 = time.perf_counter()
            for ns in order:
                await write("swarm.query", "acme", "r", details, tenant=ns)
            results[name] += time.perf_counter() - t0
        kept = ours.namespaces()
        assert kept == {ns: len(log) for ns, log in peer._audit_logs.items()}, "quarlo and the peer disagree"
        assert all(ours.audit_dropped_for(n) == peer._audit_dropped_by_ns.get(n, 0) for n in names)
        retained += sum(kept.values())
        dropped += sum(ours.audit_dropped_for(n) for n in names)
        dropped_namespaces += ours.audit_namespaces_dropped
    assert retained + dropped == per_round * AUDIT_ROUNDS
    print(f"swarm audit log: {WRITES} writes over {NAMESPACES} namespaces in {AUDIT_ROUNDS} rounds per side, caps 20 "
          f"entries and 5,000 namespaces ({retained} retained, {dropped} lost, {dropped_namespaces} namespaces "
          f"dropped)")
    for name, t in results.items():
        print(f"  {name:13s} {t * 1000:9.1f} ms  ({t / WRITES * 1e6:.2f} us per write)")
    print("  outputs matched: the same retained entries and lost counts per namespace in every round")
    print(f"  ratio quarlo / plain Python: {results['quarlo'] / results['plain Python']:.3f} (goal <= 0.5)")


async def main():
    for name in ("quarlo.swarm.security.in_memory", "bench.swarm_governance.plain"):
        logging.getLogger(name).setLevel(logging.ERROR)
    rng = random.Random(42)
    await gate_benchmark(rng)
    await audit_benchmark(rng)


if __name__ == "__main__":
    asyncio.run(main())
