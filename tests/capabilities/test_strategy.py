"""Resolution strategies."""
import pytest

from quarlo.capabilities import (CompositeStrategy, CostStrategy, HealthState, HealthStrategy, HealthStatus,
                                 ImplementationEntry, LatencyStrategy, NoImplementationError, PriorityStrategy,
                                 ResolutionStrategy)


def entry(name, state=HealthState.HEALTHY, score=1.0, **kw):
    return ImplementationEntry(name, "p", None, health=HealthStatus(status=state, health_score=score), **kw)


def test_interface_and_names():
    with pytest.raises(TypeError):
        ResolutionStrategy()
    for cls, name in [(PriorityStrategy, "priority"), (HealthStrategy, "health"), (CostStrategy, "cost"),
                      (LatencyStrategy, "latency"), (CompositeStrategy, "composite")]:
        assert issubclass(cls, ResolutionStrategy) and cls().name == name


@pytest.mark.parametrize("strategy, entries, expected", [
    (PriorityStrategy(), [entry("a", priority=10), entry("b", priority=5), entry("c", priority=7)], "b"),
    (PriorityStrategy(), [entry("a", priority=5), entry("b", priority=5)], "a"),
    (PriorityStrategy(), [entry("a", priority=0), entry("b", priority=-1)], "b"),
    (HealthStrategy(), [entry("a", score=0.6), entry("b", score=0.9), entry("c", HealthState.DEGRADED, 1.0)], "b"),
    (HealthStrategy(), [entry("a", HealthState.DEGRADED, 0.4), entry("b", HealthState.DEGRADED, 0.8)], "b"),
    (HealthStrategy(), [entry("a", score=0.5), entry("b", score=0.5)], "a"),
    (CostStrategy(), [entry("a", cost_per_token=0.002), entry("b"), entry("c")], "b"),
    (LatencyStrategy(), [entry("a", avg_latency_ms=5.0), entry("b")], "b"),
    (CompositeStrategy({"priority": 1.0, "health": 0.0, "cost": 0.0, "latency": 0.0}),
     [entry("a", priority=5), entry("b", priority=5), entry("c", priority=1)], "c"),
    (CompositeStrategy(), [entry("a", HealthState.UNKNOWN, 1.0), entry("b", score=0.2)], "a"),
])
async def test_selection(strategy, entries, expected):
    before = list(entries)
    chosen = await strategy.select(entries, None)
    assert chosen.name == expected and any(chosen is e for e in entries)
    assert entries == before


async def test_health_without_candidates():
    with pytest.raises(NoImplementationError) as ei:
        await HealthStrategy().select([entry("a", HealthState.UNKNOWN), entry("b", HealthState.UNHEALTHY)], None)
    assert ei.value.capability_name == "unknown" and ei.value.attempted == ["a", "b"]
    with pytest.raises(NoImplementationError) as ei:
        await HealthStrategy().select([], None)
    assert ei.value.attempted == []


@pytest.mark.parametrize("strategy", [PriorityStrategy(), CostStrategy(), LatencyStrategy(),
                                      CompositeStrategy({"priority": 1.0})])
async def test_empty_list_fails(strategy):
    with pytest.raises(IndexError):
        await strategy.select([], None)


@pytest.mark.parametrize("fields, score", [
    ({}, 0.85),
    (dict(priority=10, score=0.5, cost_per_token=0.0005, avg_latency_ms=250.0), 0.67),
    (dict(priority=150, cost_per_token=0.002, avg_latency_ms=5000.0), 0.15),
    (dict(priority=0), 1.0),
    (dict(priority=100, score=0.0, cost_per_token=0.001, avg_latency_ms=1000.0), 0.0),
])
def test_composite_scores(fields, score):
    assert CompositeStrategy()._calculate_score(entry("x", **fields)) == pytest.approx(score)


async def test_composite_weights():
    assert CompositeStrategy({})._weights == {"priority": 0.3, "health": 0.3, "cost": 0.2, "latency": 0.2}
    assert CompositeStrategy(None)._weights == CompositeStrategy()._weights
    with pytest.raises(KeyError) as ei:
        await CompositeStrategy({"priority": 1.0}).select([entry("a")], None)
    assert ei.value.args == ("health",)
    with pytest.raises(TypeError, match="priority"):
        CompositeStrategy({"priority": "high"})


@pytest.mark.parametrize("weight", [True, "0.5", None])
def test_composite_weight_of_no_number_is_refused_by_name(weight):
    with pytest.raises(TypeError, match=r"^CompositeStrategy weight 'priority' must be a number, not "):
        CompositeStrategy({"priority": weight})


async def test_duck_typed_entries():
    class Health:
        status = "healthy"
        health_score = 0.7

    class Duck:
        def __init__(self, name, priority):
            self.name, self.priority, self.health = name, priority, Health()
            self.cost_per_token = self.avg_latency_ms = 0.0

    ducks = [Duck("a", 3), Duck("b", 1)]
    assert (await PriorityStrategy().select(ducks, None)).name == "b"
    assert (await HealthStrategy().select(ducks, None)).name == "a"
