"""Organization policy evaluation: quarlo's InMemoryOrganizationPolicyManager against the same steps in
plain Python, in one run.

Policy: 1,000 rules over ten rule types (100 per type), seeded at random: conditions drawn from the
condition language's forms (equality and ordering on top-level and dotted fields, membership in literal
lists, containment in lists, texts and maps, a few empty conditions), priorities 0-99, one rule in five
denying, one in twenty disabled. Contexts: 10,000 maps of five to seven entries (texts, numbers,
booleans, a tag list and a nested map), each evaluated against one rule type, the types in turn.

Work measured, per context: `await manager.evaluate(rule_type, context)`: select the enabled rules of
the type from the rule index, sort them by priority, and for each in turn copy the context and parse and
evaluate the condition until one holds.

Peer: the same steps in plain Python (tests/support/policy_conditions_reference.py): a dict of rules, a
list comprehension and list.sort for the selection, str.split/strip, int(), float() and Python
comparisons for the conditions, dict(context) per rule, as an `async def` method awaited the same way.
Both give the same 10,000 answers, compared before timing. Each figure is the best of interleaved
rounds. Goal: quarlo at most 0.3x the peer's time.
"""
import asyncio
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))

from policy_conditions_reference import ReferencePolicyManager  # noqa: E402
from quarlo.organization import InMemoryOrganizationPolicyManager, PolicyRule  # noqa: E402

RULES = 1_000
CONTEXTS = 10_000
ROUNDS = 5
TYPES = ["capability", "delegation", "priority", "routing", "security", "team", "audit", "billing", "data", "ops"]
ROLES = ["admin", "ops", "dev", "guest", "auditor", "owner"]
REGIONS = ["eu", "us", "apac"]
TAGS = ["urgent", "pii", "internal", "beta", "legacy"]


def make_condition(rng):
    form = rng.randrange(12)
    if form == 0:
        return f"role == {rng.choice(ROLES)}"
    if form == 1:
        return f"level >= {rng.randint(1, 9)}"
    if form == 2:
        return f"role in [{', '.join(rng.sample(ROLES, 2))}]"
    if form == 3:
        return f"tags contains {rng.choice(TAGS)}"
    if form == 4:
        return f"meta.region == '{rng.choice(REGIONS)}'"
    if form == 5:
        return f"score < {rng.random():.2f}"
    if form == 6:
        return f"region not_in [{', '.join(rng.sample(REGIONS, 2))}]"
    if form == 7:
        return f"name contains {rng.choice(['ad', 'op', 'x'])}"
    if form == 8:
        return f"meta contains {rng.choice(['region', 'team', 'cost'])}"
    if form == 9:
        return f"active == {rng.choice(['true', 'false'])}"
    if form == 10:
        return f"meta.cost > {rng.randint(10, 990)}"
    return "" if rng.random() < 0.1 else f"level != {rng.randint(0, 9)}"


def make_rules(rng):
    return [
        PolicyRule(rule_id=f"r{i}", rule_type=TYPES[i % len(TYPES)], condition=make_condition(rng),
                   action="deny" if rng.random() < 0.2 else "allow", priority=rng.randrange(100),
                   enabled=rng.random() >= 0.05)
        for i in range(RULES)
    ]


def make_contexts(rng):
    out = []
    for _ in range(CONTEXTS):
        role = rng.choice(ROLES)
        ctx = {"role": role, "name": role + str(rng.randrange(100)), "level": rng.randint(0, 9),
               "score": rng.random(), "region": rng.choice(REGIONS), "active": rng.random() < 0.5,
               "tags": rng.sample(TAGS, rng.randint(0, 3))}
        if rng.random() < 0.7:
            ctx["meta"] = {"region": rng.choice(REGIONS), "cost": rng.randint(0, 1000)}
        out.append(ctx)
    return out


class PlainManager(ReferencePolicyManager):
    async def evaluate(self, rule_type, context):  # the interface is asynchronous
        return ReferencePolicyManager.evaluate(self, rule_type, context)


async def main():
    rng = random.Random(36)
    rules, contexts = make_rules(rng), make_contexts(rng)
    ours, peer = InMemoryOrganizationPolicyManager(), PlainManager()
    for rule in rules:
        await ours.add_rule(rule)
        peer.add_rule(rule)
    work = [(TYPES[i % len(TYPES)], ctx) for i, ctx in enumerate(contexts)]

    async def run(manager):
        return [await manager.evaluate(t, ctx) for t, ctx in work]

    a, b = await run(ours), await run(peer)
    assert a == b, "quarlo and the peer disagree"
    # The rounds run on this loop, the two cases taking turns within every round.
    times = {"quarlo": [], "plain Python": []}
    for _ in range(ROUNDS):
        for name, manager in (("quarlo", ours), ("plain Python", peer)):
            t0 = time.perf_counter()
            await run(manager)
            times[name].append(time.perf_counter() - t0)
    results = {k: min(v) for k, v in times.items()}
    denied = a.count(False)
    print(f"organization policy: {RULES} rules over {len(TYPES)} types, {CONTEXTS} contexts "
          f"({denied} denied), best of {ROUNDS} interleaved rounds")
    for name, best in results.items():
        print(f"  {name:13s} {best * 1000:9.1f} ms  ({best / CONTEXTS * 1e6:.2f} us per evaluate)")
    print(f"  ratio quarlo / plain Python: {results['quarlo'] / results['plain Python']:.3f} (goal <= 0.3)")


if __name__ == "__main__":
    asyncio.run(main())
