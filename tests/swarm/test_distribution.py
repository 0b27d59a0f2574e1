import asyncio
import random

import pytest

from quarlo.events import EventEmitter
from quarlo.swarm import (DistributionError, InMemoryAgentOrganizationRegistry, InMemoryTaskDistributor,
                          OrganizationDescriptor, OrganizationExtensionRegistry, SwarmCapacityError, Task, TaskStatus)
from quarlo.swarm.distribution import in_memory as distribution_module
from quarlo.swarm.distribution.strategies import (AvailabilityStrategy, CapabilityStrategy, ConfidenceStrategy,
                                                  CostStrategy, LatencyStrategy, LoadStrategy, PriorityStrategy,
                                                  RandomStrategy, RoundRobinStrategy)
from quarlo.swarm.distribution.strategies.load import _ratio
from quarlo.swarm.distribution.strategies.pick import pick
from quarlo.swarm.distribution.types import DistributionContext
from quarlo.swarm.interfaces import AgentOrganizationRegistry, TaskDistributor
from quarlo.swarm.types.enums import DistributionStrategyType, OrganizationStatus


def org(org_id, **kw):
    return OrganizationDescriptor(organization_id=org_id, **kw)


# ---- registry -------------------------------------------------------------------------------------

async def test_registry_caps_and_replacement():
    reg = InMemoryAgentOrganizationRegistry(max_organizations=2)
    await reg.register(org("a"), tenant="A")
    await reg.register(org("b"), tenant="A")
    with pytest.raises(SwarmCapacityError) as err:
        await reg.register(org("c"), tenant="A")
    assert err.value.details == {"resource": "organization", "limit": 2}
    busy = await reg.get("a", tenant="A")
    busy.current_load = 3
    fresh = org("a")
    await reg.register(fresh, tenant="A")
    assert fresh.current_load == 3 and await reg.get("a", tenant="A") is fresh
    loaded = org("b", current_load=1)
    await reg.register(loaded, tenant="A")
    assert loaded.current_load == 1
    await reg.register(org("x"), tenant="B")
    await reg.register(org("y"), tenant="B")
    listed = await reg.list_organizations(tenant="A")
    assert [o.organization_id for o in listed] == ["a", "b"]
    listed.clear()
    assert await reg.count(tenant="A") == 2
    assert isinstance(reg, AgentOrganizationRegistry)


async def test_registry_namespaces_and_tenants():
    reg = InMemoryAgentOrganizationRegistry(max_namespaces=1)
    await reg.register(org("a", domain="law"), tenant="A")
    with pytest.raises(SwarmCapacityError) as err:
        await reg.register(org("b"), tenant="B")
    assert err.value.details["resource"] == "organization namespace"
    await reg.register(org("d"))  # the default namespace never counts
    with pytest.raises(SwarmCapacityError):
        await reg.register(org("e"), tenant="")  # the empty text is a namespace like any other
    assert await reg.get("a", tenant="B") is None and await reg.count(tenant="B") == 0
    assert "B" not in reg.namespaces()
    await reg.unregister("a", tenant="A")
    assert reg.namespaces()["A"] == {} and list(reg.namespaces()) == ["A", "__default__"]
    with pytest.raises(SwarmCapacityError):
        await reg.register(org("b"), tenant="B")
    with pytest.raises(ValueError, match="reserved"):
        await reg.get("a", tenant="__default__")
    await reg.register(org("e", domain="law"))
    assert [o.organization_id for o in await reg.find_by_domain("law")] == ["e"]
    assert await reg.list_organizations("ops") == []


async def test_registry_cross_tenant():
    reg = InMemoryAgentOrganizationRegistry()
    for tenant in ("t1", "t2"):
        for name in ("o1", "o2"):
            await reg.register(org(name, name=f"{tenant}/{name}"), tenant=tenant)
    assert (await reg.get("o1", tenant="t2")).name == "t2/o1"
    await reg.unregister("o1", tenant="t1")
    assert await reg.count(tenant="t1") == 1 and await reg.count(tenant="t2") == 2


# ---- strategies -----------------------------------------------------------------------------------

async def test_scoring_strategies_and_ties():
    a, b = org("b", cost_per_request=1.0, priority=1, avg_latency_ms=5.0, confidence=0.9),\
        org("a", cost_per_request=1.0, priority=10, avg_latency_ms=5.0, confidence=0.9)
    task = Task()
    assert await CostStrategy().select(task, [a, b]) is b
    assert await PriorityStrategy().select(task, [a, b]) is a
    assert await LatencyStrategy().select(task, [a, b]) is b
    assert await ConfidenceStrategy().select(task, [a, b]) is b
    assert (await AvailabilityStrategy().select(task, [org("z", current_load=5, max_concurrent=4), org("y")])).organization_id == "y"
    assert _ratio(org("l", current_load=3, max_concurrent=4)) == 0.75
    assert _ratio(org("l", current_load=3, max_concurrent=0)) == 3.0
    assert (await LoadStrategy().select(task, [org("p", current_load=3), org("q", current_load=1)])).organization_id == "q"
    caps = Task(required_capabilities=["x", "x", "y"])
    one, two = org("one", capabilities=["x"]), org("two", capabilities=["x", "y"])
    assert await CapabilityStrategy().select(caps, [one, two]) is two
    assert await CapabilityStrategy().select(Task(), [two, one]) is one
    with pytest.raises(ValueError):
        await CostStrategy().select(task, [])
    assert pick([a, b], lambda o: o.priority, largest=True) is b


async def test_round_robin_and_random():
    rr = RoundRobinStrategy()
    a, b, c = org("a"), org("b"), org("c")
    assert [(await rr.select(Task(), order)).organization_id for order in ([c, a, b], [b, c, a], [a, b, c], [c, b, a])] == [
        "a", "b", "c", "a"]
    assert (await rr.select(Task(), [c, a])).organization_id == "a"
    with pytest.raises(ValueError):
        await rr.select(Task(), [])
    assert len(rr._cursor) == 2
    for ids in (["é", "z", "\U0001f600", "a", "Z", "\uffff"], ["b", "\udc80", "a", "\ue000"], [Sub("b"), "a", 3]):
        if any(not isinstance(i, str) for i in ids):
            with pytest.raises(TypeError):
                await rr.select(Task(), [org(i) for i in ids])
            continue
        picked = [(await rr.select(Task(), [org(i) for i in ids])).organization_id for _ in ids]
        assert picked == sorted(ids) and list(rr._cursor)[-1] == tuple(sorted(ids))
    picks = [[(await RandomStrategy(random.Random(7)).select(Task(), [a, b, c])).organization_id for _ in range(1)]
             for _ in range(2)]
    assert picks[0] == picks[1]
    names = [s().name for s in (CapabilityStrategy, CostStrategy, PriorityStrategy, LatencyStrategy, LoadStrategy,
                                AvailabilityStrategy, ConfidenceStrategy, RoundRobinStrategy, RandomStrategy)]
    assert names == ["capability", "cost", "priority", "latency", "load", "availability", "confidence",
                     "round_robin", "random"]


# ---- distributor ----------------------------------------------------------------------------------

async def test_distribute_complete_and_events():
    emitter, seen = EventEmitter(), []

    async def record(event):
        seen.append((event.name, dict(event.data)))

    emitter.on("swarm.distribution.distributed", record)
    emitter.on("swarm.distribution.completed", record)
    reg = InMemoryAgentOrganizationRegistry()
    a = org("a", capabilities=["x"], max_concurrent=1)
    await reg.register(a)
    d = InMemoryTaskDistributor(events=emitter, registry=reg)
    task = Task(task_id="t", required_capabilities=["x", "y"])
    assignment = await d.distribute(task, await reg.list_organizations())
    assert (assignment.organization_id, assignment.status, a.current_load) == ("a", TaskStatus.ASSIGNED, 1)
    assert task.status is TaskStatus.ASSIGNED and task.assigned_organization_id == "a"
    assert len(assignment.assignment_id) == 36 and await d.get_assignments("t") == [assignment]
    with pytest.raises(DistributionError, match="^no eligible organization for task t$"):
        await d.distribute(Task(task_id="t"), [a])
    done = await d.complete_assignment(assignment.assignment_id, {"r": 1})
    assert done is assignment and (done.status, done.output, a.current_load) == (TaskStatus.COMPLETED, {"r": 1}, 0)
    await d.complete_assignment(assignment.assignment_id)
    assert a.current_load == 0 and done.output == {}
    assert [name for name, _ in seen] == ["swarm.distribution.distributed", "swarm.distribution.completed",
                                          "swarm.distribution.completed"]
    assert seen[0][1] == {"task_id": "t", "organization_id": "a", "strategy": "capability"}
    with pytest.raises(DistributionError, match="unknown assignment: "):
        await d.complete_assignment(assignment.assignment_id, tenant="other")
    assert d.namespaces() == {"__default__": {assignment.assignment_id}}
    assert isinstance(d, TaskDistributor)


@pytest.mark.parametrize("fields", [{"available": False}, {"status": OrganizationStatus.INACTIVE},
                                    {"current_load": 2, "max_concurrent": 2}, {"max_concurrent": 0},
                                    {"capabilities": ["z"]}])
async def test_ineligible(fields):
    with pytest.raises(DistributionError, match="no eligible organization"):
        await InMemoryTaskDistributor().distribute(Task(task_id="t", required_capabilities=["x"]),
                                                   [org("o", capabilities=["x"]) if not fields else
                                                    org("o", **{"capabilities": ["x"], **fields})])


class Sub(str):
    pass


MANY = [f"c{i}" for i in range(12)]


@pytest.mark.parametrize("fields,required,eligible", [
    ({"capabilities": ["x"]}, {"x"}, True),
    ({"capabilities": [Sub("x")]}, {"x"}, True),
    ({"capabilities": ("y", "x")}, {Sub("x")}, True),
    ({"capabilities": [1]}, {1.0}, True),
    ({"capabilities": ["y"]}, {"x"}, False),
    ({"capabilities": []}, {"x"}, False),
    ({"capabilities": []}, set(), True),
    ({"capabilities": ["zz", "c11"]}, set(MANY), True),
    ({"capabilities": ["zz"]}, set(MANY), False),
    ({"status": "active"}, set(), True),
    ({"status": "Active"}, set(), False),
    ({"status": Sub("active")}, set(), True),
    ({"current_load": 2.5, "max_concurrent": 3}, set(), True),
    ({"current_load": 10**30, "max_concurrent": 10**31}, set(), True),
    ({"current_load": 3, "max_concurrent": 3.0}, set(), False),
])
def test_eligibility_follows_python_comparisons(fields, required, eligible):
    assert distribution_module._eligible(org("o", **fields), required) is eligible


async def test_capability_score_counts_distinct_shared_entries_of_any_kind():
    task = Task(required_capabilities=["a", "a", Sub("b"), 3])
    two, three = org("z", capabilities=["a", "b", "b"]), org("y", capabilities=[3.0, "a", Sub("b")])
    assert await CapabilityStrategy().select(task, [two, three]) is three
    many = Task(required_capabilities=MANY)
    assert await CapabilityStrategy().select(many, [org("m", capabilities=MANY[:3]), org("n", capabilities=MANY[:4])]
                                             ) == org("n", capabilities=MANY[:4])


async def test_strategy_names_and_extensions():
    d = InMemoryTaskDistributor()
    assert d._default == "capability" and list(d._strategies) == [
        "capability", "cost", "priority", "latency", "load", "availability", "confidence", "round_robin", "random"]
    with pytest.raises(DistributionError, match="^unknown distribution strategy: nope$"):
        await d.distribute(Task(metadata={"distribution_strategy": "nope"}), [org("a")])

    class Last:
        def name(self):
            return "cost"

        async def select(self, task, candidates):
            return candidates[-1]

    ext = OrganizationExtensionRegistry()
    ext.register_distribution(Last())
    d2 = InMemoryTaskDistributor(extensions=ext, default="cost")
    got = await d2.distribute(Task(task_id="t"), [org("a"), org("b")])
    assert got.organization_id == "b"
    assert DistributionContext().strategy == "capability"


@pytest.mark.parametrize("default, named, default_text, expected", [
    (DistributionStrategyType.LOAD, None, "load", "load"),
    ("cost", None, "cost", "cost"),
    (DistributionStrategyType.CAPABILITY, DistributionStrategyType.PRIORITY, "capability", "priority"),
])
async def test_strategy_names_are_plain_text(default, named, default_text, expected):
    emitter, seen = EventEmitter(), []

    async def record(event):
        seen.append(event.data["strategy"])

    emitter.on("swarm.distribution.distributed", record)
    d = InMemoryTaskDistributor(default=default, events=emitter)
    assert type(d._default) is str and d._default == default_text
    metadata = {} if named is None else {"distribution_strategy": named}
    await d.distribute(Task(task_id="t", metadata=metadata), [org("a")])
    assert seen == [expected] and type(seen[0]) is str


async def test_unknown_default_is_refused_when_used():
    d = InMemoryTaskDistributor(default=5)
    assert d._default == "5"
    with pytest.raises(DistributionError, match="^unknown distribution strategy: 5$"):
        await d.distribute(Task(task_id="t"), [org("a")])


async def test_reselection_is_checked_after_a_suspending_strategy():
    slow_started, release = asyncio.Event(), asyncio.Event()

    class Slow:
        name = "slow"

        async def select(self, task, candidates):
            slow_started.set()
            await release.wait()
            return candidates[0]

    target = org("only", max_concurrent=1)
    d = InMemoryTaskDistributor(strategies={"slow": Slow(), "capability": CapabilityStrategy()})
    waiting = asyncio.create_task(d.distribute(Task(task_id="s", metadata={"distribution_strategy": "slow"}), [target]))
    await slow_started.wait()
    await d.distribute(Task(task_id="f"), [target])
    release.set()
    with pytest.raises(DistributionError, match=r"became ineligible for task s .*\(load 1/1\)$"):
        await waiting
    assert target.current_load == 1


async def test_many_concurrent_distributions_respect_capacity():
    class Yielding:
        name = "y"

        async def select(self, task, candidates):
            await asyncio.sleep(0)
            return candidates[0]

    orgs = [org(f"o{i}", max_concurrent=3) for i in range(5)]
    d = InMemoryTaskDistributor(strategies={"y": Yielding()}, default="y")
    results = await asyncio.gather(*(d.distribute(Task(task_id=f"t{i}"), orgs) for i in range(40)),
                                   return_exceptions=True)
    made = [r for r in results if not isinstance(r, Exception)]
    assert all(isinstance(r, DistributionError) for r in results if isinstance(r, Exception))
    assert all(o.current_load <= 3 for o in orgs) and sum(o.current_load for o in orgs) == len(made) <= 15
    for assignment in made:
        await d.complete_assignment(assignment.assignment_id)
    assert all(o.current_load == 0 for o in orgs)


async def test_distribution_cross_tenant():
    d = InMemoryTaskDistributor()
    one = await d.distribute(Task(task_id="same"), [org("a")], tenant="t1")
    await d.distribute(Task(task_id="same"), [org("a")], tenant="t2")
    assert [a.assignment_id for a in await d.get_assignments("same", tenant="t1")] == [one.assignment_id]
    assert await d.get_assignments("same") == [] and "__default__" not in d.namespaces()
    with pytest.raises(DistributionError):
        await d.complete_assignment(one.assignment_id, tenant="t2")
    assert distribution_module._eligible(org("a"), set()) is True
    assert list(d._by_task) == list(d._by_id) == list(d._orgs) == ["t1", "t2"]
    assert d._by_id["t1"] == {one.assignment_id: one}


@pytest.mark.parametrize("tenant,error", [("__default__", ValueError), (5, TypeError), (b"t", TypeError)])
async def test_refused_tenant_takes_no_slot_and_leaves_the_task(tenant, error):
    target, task = org("a", max_concurrent=1), Task(task_id="t")
    d = InMemoryTaskDistributor()
    with pytest.raises(error):
        await d.distribute(task, [target], tenant=tenant)
    assert target.current_load == 0 and task.status is TaskStatus.PENDING and task.assigned_organization_id is None
    assert d.namespaces() == {}
    assert (await d.distribute(task, [target])).organization_id == "a" and target.current_load == 1


async def test_completion_after_unregister_releases_the_pinned_slot():
    reg = InMemoryAgentOrganizationRegistry()
    pinned = org("a", max_concurrent=2)
    await reg.register(pinned, tenant="t")
    d = InMemoryTaskDistributor(registry=reg)
    first = await d.distribute(Task(task_id="x"), [pinned], tenant="t")
    await d.distribute(Task(task_id="y"), [pinned], tenant="t")
    await reg.unregister("a", tenant="t")
    await d.complete_assignment(first.assignment_id, tenant="t")
    assert pinned.current_load == 1
