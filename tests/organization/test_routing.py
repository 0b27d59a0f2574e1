from unittest import mock

import pytest

from quarlo.organization import AgentDescriptor, InMemoryCapabilityRouter, RoutingRequest, RoutingStrategy
from quarlo.organization.interfaces import CapabilityRouter
from quarlo.organization.routing import in_memory
from quarlo.organization.routing.strategies import (
    CapabilityMatchStrategy,
    CompositeRoutingStrategy,
    CostStrategy,
    HealthStrategy,
    LatencyStrategy,
    PriorityStrategy,
)
from quarlo.organization.routing.strategies.base import RoutingScoreStrategy
from quarlo.organization.routing.types import RoutingContext


def agent(agent_id, **kw):
    return AgentDescriptor(agent_id=agent_id, **kw)


def request(capability="", domain=None, strategy=None, exclude=(), request_id="r1"):
    metadata = {} if strategy is None else {"strategy": strategy}
    return RoutingRequest(request_id=request_id, capability=capability, domain=domain, metadata=metadata,
                          exclude_agent_ids=list(exclude))


async def test_empty_router_and_empty_candidates():
    result = await InMemoryCapabilityRouter().route(request(strategy="cost"))
    assert (result.request_id, result.selected_agent, result.routing_score, result.alternatives) == ("r1", None, 0.0, [])
    assert result.strategy is RoutingStrategy.CAPABILITY_MATCH
    only = InMemoryCapabilityRouter([agent("a", capabilities=["x"], available=False)])
    assert (await only.route(request("x"))).selected_agent is None
    assert isinstance(only, CapabilityRouter)


async def test_filters_capability_domain_and_exclusion():
    agents = [agent("a", domain="", capabilities=["x"]), agent("b", domain="Law", capabilities=["x"]),
              agent("c", domain="law", capabilities=["x"]), agent("d", domain="law", capabilities=["y"])]
    router = InMemoryCapabilityRouter(agents)
    assert (await router.route(request("x", "law"))).selected_agent.agent_id == "c"
    r = await router.route(request("", "law"))
    assert [a.agent_id for a in [r.selected_agent, *r.alternatives]] == ["c", "d"]
    assert (await router.route(request("x", ""))).selected_agent.agent_id == "a"
    excluded = await router.route(request("x", exclude=["a"]))
    assert excluded.selected_agent.agent_id == "b" and "a" not in [x.agent_id for x in excluded.alternatives]


async def test_fallback_ranking_and_alternatives():
    agents = [agent("p1", health_score=0.9, priority=1), agent("h", health_score=1.0, priority=50),
              agent("id9"), agent("id10")] + [agent(f"z{i}", health_score=0.5) for i in range(3)]
    router = InMemoryCapabilityRouter()
    router.set_agents(agents)
    result = await router.route(request(strategy="Health"))  # not held: falls back
    assert [a.agent_id for a in [result.selected_agent, *result.alternatives]] == ["id10", "id9", "h", "p1", "z0"]
    assert result.routing_score == 1.0 and result.strategy == "capability_match"
    single = InMemoryCapabilityRouter([agent("solo")])
    assert (await single.route(request())).alternatives == []


@pytest.mark.parametrize("name", ["health", RoutingStrategy.HEALTH])
async def test_named_strategy_scores_and_reports(name):
    router = InMemoryCapabilityRouter([agent("a", health_score=0.2), agent("b", health_score=0.7)])
    result = await router.route(request(strategy=name))
    assert result.selected_agent.agent_id == "b" and result.routing_score == 0.7
    assert result.strategy is RoutingStrategy.HEALTH


async def test_capability_match_ties_break_by_id():
    router = InMemoryCapabilityRouter([agent("b", capabilities=["x"]), agent("a", capabilities=["x"])])
    result = await router.route(request("x", strategy="capability_match"))
    assert result.selected_agent.agent_id == "a" and result.routing_score == 1.0


async def test_caller_strategies_replace_defaults_and_unknown_names_fail_before_scoring():
    scored = []

    class Odd:
        name = "odd"

        async def score(self, agent, request):
            scored.append(agent.agent_id)
            return 1.0

    router = InMemoryCapabilityRouter([agent("a"), agent("b")], {"odd": Odd(), "none": None})
    with pytest.raises(ValueError, match="'odd' is not a valid RoutingStrategy"):
        await router.route(request(strategy="odd"))
    assert scored == []
    assert (await router.route(request(strategy="health"))).strategy is RoutingStrategy.CAPABILITY_MATCH
    assert (await router.route(request(strategy="none"))).strategy is RoutingStrategy.CAPABILITY_MATCH
    assert list(InMemoryCapabilityRouter(strategies={})._strategies) == [
        "capability_match", "health", "latency", "cost", "priority", "composite"]


async def test_python_strategy_is_awaited_per_candidate():
    class ByLength:
        name = "latency"

        async def score(self, agent, request):
            return len(agent.agent_id)

    router = InMemoryCapabilityRouter([agent("aa"), agent("b"), agent("ccc")], {"latency": ByLength()})
    result = await router.route(request(strategy="latency"))
    assert result.selected_agent.agent_id == "ccc" and result.routing_score == 3.0
    assert [a.agent_id for a in result.alternatives] == ["aa", "b"]


async def test_match_keeps_order_and_skips_shapeless():
    class NoCaps:
        pass

    a, b = agent("a", capabilities=["x"], available=False), agent("b", capabilities=["X"])
    assert await InMemoryCapabilityRouter().match("x", [a, NoCaps(), b]) == [a]


def test_default_strategy_map_shares_members():
    d = in_memory._default_strategies()
    assert d["composite"]._strategies == [d["health"], d["latency"], d["cost"], d["priority"]]
    assert in_memory._default_strategies()["health"] is not d["health"]


# ---- score strategies -----------------------------------------------------------------------------

@pytest.mark.parametrize("strategy, fields, expected", [
    (HealthStrategy(), {}, 1.0), (CostStrategy(), {}, 1.0), (LatencyStrategy(), {}, 1.0), (PriorityStrategy(), {}, 0.1),
    (CostStrategy(), {"cost_per_request": 0.25}, 0.75), (CostStrategy(), {"cost_per_request": 3.0}, 0.0),
    (CostStrategy(), {"cost_per_request": -0.5}, 1.5), (LatencyStrategy(), {"avg_latency_ms": 250.0}, 0.75),
    (LatencyStrategy(), {"avg_latency_ms": 1000.0}, 0.0), (PriorityStrategy(), {"priority": 1}, 1.0),
    (PriorityStrategy(), {"priority": 4}, 0.25), (PriorityStrategy(), {"priority": 0}, 1.0),
    (PriorityStrategy(), {"priority": -3}, 1.0), (HealthStrategy(), {"health_score": 1.7}, 1.7),
    (HealthStrategy(), {"health_score": -0.2}, -0.2),
    (CompositeRoutingStrategy([HealthStrategy(), LatencyStrategy(), CostStrategy(), PriorityStrategy()]), {}, 0.775),
])
async def test_single_property_scores(strategy, fields, expected):
    assert await strategy.score(agent("a", **fields), request()) == pytest.approx(expected)
    assert isinstance(strategy, RoutingScoreStrategy)


@pytest.mark.parametrize("capability, caps, expected", [("", [""], 0.0), ("x", [], 0.0), ("X", ["x"], 0.0),
                                                        ("x", ["y", "x"], 1.0)])
async def test_capability_score(capability, caps, expected):
    assert await CapabilityMatchStrategy().score(agent("a", capabilities=caps), request(capability)) == expected


async def test_composite_members():
    class Fixed:
        def __init__(self, value):
            self.value = value

        async def score(self, agent, request):
            if isinstance(self.value, Exception):
                raise self.value
            return self.value

    assert await CompositeRoutingStrategy().score(agent("a"), request()) == 0.0
    assert await CompositeRoutingStrategy([object()]).score(agent("a"), request()) == 0.0
    assert await CompositeRoutingStrategy([Fixed(1.0), Fixed(0.0), object()]).score(agent("a"), request()) == 0.5
    later = Fixed(1.0)
    boom = ValueError("member failed")
    with pytest.raises(ValueError) as err:
        await CompositeRoutingStrategy([Fixed(boom), later]).score(agent("a"), request())
    assert err.value is boom
    names = [s().name for s in (CapabilityMatchStrategy, HealthStrategy, CostStrategy, LatencyStrategy, PriorityStrategy)]
    assert names + [CompositeRoutingStrategy().name] == [
        "capability_match", "health", "cost", "latency", "priority", "composite"]


async def test_a_subclass_or_a_patched_composite_scores_through_its_members():
    """A subclass's super().score() and a patched class's original score read the members they were
    made with, and the router ranks by them."""
    members = [HealthStrategy(), PriorityStrategy()]
    seen = []

    class Logged(CompositeRoutingStrategy):
        async def score(self, agent, request):
            seen.append(agent.agent_id)
            return await super().score(agent, request)

    a, b = agent("a", health_score=0.9, priority=4), agent("b", health_score=0.5, priority=1)
    assert await Logged(members).score(a, request()) == await CompositeRoutingStrategy(members).score(a, request())
    router = InMemoryCapabilityRouter([a, b], strategies={"composite": Logged(members)})
    assert (await router.route(request(strategy="composite"))).selected_agent.agent_id == "b" and "a" in seen
    original = CompositeRoutingStrategy.score

    async def patched(self, agent, request):
        return await original(self, agent, request)

    with mock.patch.object(CompositeRoutingStrategy, "score", patched):
        assert await CompositeRoutingStrategy(members).score(a, request()) == 0.575


def test_routing_context_defaults():
    c = RoutingContext()
    assert (c.capability, c.domain, c.required_capabilities, c.metadata) == ("", None, [], {})


@pytest.mark.parametrize("strategy, field, value", [
    (None, "health_score", "high"), (None, "priority", "1"), (None, "priority", 1.5),
    ("health", "health_score", None), ("cost", "cost_per_request", "cheap"), ("latency", "avg_latency_ms", "1"),
])
async def test_a_descriptor_number_of_another_kind_is_refused_naming_the_field(strategy, field, value):
    router = InMemoryCapabilityRouter([agent("a", **{field: value}), agent("b")])
    with pytest.raises(TypeError, match=f"^AgentDescriptor {field} must be a"):
        await router.route(request(strategy=strategy))
