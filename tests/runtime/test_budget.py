import pytest

from quarlo.runtime.budget import ExecutionBudget


@pytest.fixture
def budget():
    return ExecutionBudget(10000, 1.0, 120000.0, 3)


def test_new_budget(budget):
    assert not budget.is_exceeded()
    assert budget.can_afford(10000, 1.0) and not budget.can_afford(10001)
    assert list(budget.snapshot().items()) == [
        ("tokens_used", 0), ("tokens_max", 10000), ("cost_incurred", 0.0), ("cost_max", 1.0), ("time_ms", 0.0),
        ("time_max", 120000.0), ("retries_used", 0), ("retries_max", 3)]
    assert isinstance(budget.snapshot()["tokens_used"], int) and isinstance(budget.snapshot()["time_ms"], float)


def test_limits_reached_exactly_count_as_exceeded(budget):
    budget.consume(tokens=10000)
    assert budget.is_exceeded() and budget.can_afford()
    budget.consume(tokens=5, cost=2.0)
    assert not budget.can_afford()
    snap = budget.snapshot()
    assert (snap["tokens_used"], snap["cost_incurred"]) == (10005, 2.0)
    snap["tokens_used"] = 0
    assert budget.tokens_used == 10005


def test_time_and_retries(budget):
    budget.record_time(60000.0)
    assert not budget.is_exceeded()
    budget.record_time(60000.0)
    assert budget.is_exceeded()
    b = ExecutionBudget(10000, 1.0, 120000.0, 3)
    assert [b.record_retry() for _ in range(3)] == [True, True, False] and b.is_exceeded()
    z = ExecutionBudget(10000, 1.0, 1.0, 0)
    assert z.is_exceeded() and z.record_retry() is False and z.retries_used == 1


@pytest.mark.parametrize("field", ["max_tokens", "max_cost", "max_time_ms", "max_retries"])
def test_negative_limits_are_refused_naming_the_value(field):
    args = dict(max_tokens=1, max_cost=1.0, max_time_ms=1.0, max_retries=1)
    args[field] = -2
    with pytest.raises(ValueError, match=f"{field} must be 0 or more, got -2"):
        ExecutionBudget(**args)


def test_zero_limit_is_exceeded_from_start_and_record_semantics():
    assert ExecutionBudget(0, 1.0, 1.0, 1).is_exceeded()
    assert ExecutionBudget(1, 1.0, 1.0, 1) == ExecutionBudget(1, 1.0, 1.0, 1, 0, 0.0, 0.0, 0)
    assert ExecutionBudget(1, 1.0, 1.0, 1, tokens_used=1).is_exceeded()
    with pytest.raises(TypeError):
        ExecutionBudget(1, 1.0)


BIG = 2**63 - 1


def test_token_counts_at_the_edge_never_wrap():
    budget = ExecutionBudget(BIG, 1.0, 1.0, 1)
    budget.consume(tokens=BIG)
    assert not budget.can_afford(1)
    budget.consume(tokens=BIG)
    assert budget.tokens_used == BIG and budget.is_exceeded() and not budget.can_afford(BIG)
    low = ExecutionBudget(10, 1.0, 1.0, 1, tokens_used=-2**63)
    assert low.can_afford(-1)
    low.consume(tokens=-1)
    assert low.tokens_used == -2**63
