import math
import re
import types

import pytest

from quarlo.runtime.policy import (
    BudgetPolicy, ConcurrencyPolicy, PriorityPolicy, RetryPolicy, RuntimePolicy, TimeoutPolicy,
)


def test_defaults_and_independence():
    p = RuntimePolicy()
    assert p.retry == RetryPolicy(3, "exponential", 1000.0, 30000.0,
                                  ["PROVIDER_TIMEOUT", "PROVIDER_RATE_LIMIT", "CONNECTION_ERROR"])
    assert p.timeout == TimeoutPolicy(30000.0, 120000.0, 300000.0)
    assert p.concurrency == ConcurrencyPolicy(100, 10, 5)
    assert p.budget == BudgetPolicy(10000, 1.0, 120000.0, 3)
    assert p.priority == PriorityPolicy(100, {"high": 10, "normal": 100, "low": 200})
    other = RuntimePolicy()
    p.retry.retryable_errors.append("X")
    p.priority.priority_levels["urgent"] = 1
    assert "X" not in other.retry.retryable_errors and "urgent" not in other.priority.priority_levels
    assert p.budget is not other.budget and p == RuntimePolicy(retry=p.retry, priority=p.priority)


@pytest.mark.parametrize("strategy, attempt, delay", [
    ("exponential", 1, 1000.0), ("exponential", 2, 2000.0), ("exponential", 5, 16000.0),
    ("exponential", 6, 30000.0), ("exponential", 20, 30000.0), ("exponential", 0, 500.0),
    ("linear", 0, 0.0), ("linear", 3, 3000.0), ("linear", 31, 30000.0),
    ("Linear", 7, 1000.0), ("constant", 1, 1000.0),
])
def test_get_delay(strategy, attempt, delay):
    assert RetryPolicy(backoff_strategy=strategy).get_delay(attempt) == delay


@pytest.mark.parametrize("strategy", ["exponential", "linear", "constant"])
def test_a_zero_base_is_zero_at_every_attempt(strategy):
    assert [RetryPolicy(backoff_strategy=strategy, base_delay_ms=0.0).get_delay(a) for a in (1025, 10**6, 2**63 - 1)] == [0.0] * 3


def test_base_above_max_gives_max():
    assert RetryPolicy(base_delay_ms=50000.0).get_delay(1) == 30000.0


def test_negative_budget_policy_limit_is_refused():
    with pytest.raises(ValueError, match="max_tokens_per_request must be 0 or more, got -1"):
        BudgetPolicy(max_tokens_per_request=-1)
    assert BudgetPolicy(max_retries=0).max_retries == 0


@pytest.mark.parametrize("timeout", [math.nan, 30, 120000.0])
def test_a_number_in_the_time_out_sections_place_is_refused_naming_it(timeout):
    with pytest.raises(TypeError, match=r"^RuntimePolicy timeout must be a TimeoutPolicy, not " +
                                        re.escape(repr(timeout)) + "$"):
        RuntimePolicy(timeout=timeout)
    section, stand_in = TimeoutPolicy(pipeline_timeout_ms=5.0), types.SimpleNamespace(pipeline_timeout_ms=5.0)
    assert RuntimePolicy(timeout=section).timeout is section and RuntimePolicy(timeout=stand_in).timeout is stand_in
