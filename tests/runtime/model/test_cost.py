import logging
import math

import pytest

from quarlo.runtime.model.contracts import ModelPricing, TokenUsage
from quarlo.runtime.model.cost.calculator import CostCalculator, CostEstimate
from quarlo.runtime.model.cost.default import DEFAULT_PRICING, DefaultCostCalculator
from quarlo.runtime.model.cost.tracker import CostRecord, CostTracker

LOGGER = "quarlo.runtime.model.cost.tracker"


def test_default_table():
    assert list(DEFAULT_PRICING) == ["gpt-4", "gpt-4-turbo", "gpt-3.5-turbo", "claude-3-opus", "claude-3-sonnet",
                                     "claude-3-haiku"]
    assert all(p.model == k for k, p in DEFAULT_PRICING.items())
    assert (DEFAULT_PRICING["claude-3-haiku"].prompt_rate, DEFAULT_PRICING["claude-3-haiku"].completion_rate) == (0.00025, 0.00125)


@pytest.mark.parametrize("model, tokens, expected", [
    ("gpt-4", (1000, 500), CostEstimate(0.06, 0.03, 0.03, True)),
    ("gpt-4-turbo", (1000, 1000), CostEstimate(0.04, 0.01, 0.03, True)),
    ("gpt-4-turbo-2024-04-09", (1000, 1000), CostEstimate(0.04, 0.01, 0.03, True)),
    ("claude-3-opus@20240229", (1000, 0), CostEstimate(0.015, 0.015, 0.0, True)),
    ("gpt-4:latest", (0, 0), CostEstimate(0.0, 0.0, 0.0, True)),
    ("gpt-4/x", (1000, 0), CostEstimate(0.03, 0.03, 0.0, True)),
    ("gpt-4o", (1000, 1000), CostEstimate(0.0, 0.0, 0.0, False)),
    ("openai/gpt-4", (1000, 1000), CostEstimate(0.0, 0.0, 0.0, False)),
    ("GPT-4", (1000, 1000), CostEstimate(0.0, 0.0, 0.0, False)),
])
def test_estimates(model, tokens, expected):
    got = DefaultCostCalculator().estimate_cost(model, *tokens)
    assert got.available == expected.available
    assert got.estimated_cost == pytest.approx(expected.estimated_cost)
    assert (got.input_cost, got.output_cost) == pytest.approx((expected.input_cost, expected.output_cost))


def test_actual_cost_and_custom_prices():
    calc = DefaultCostCalculator()
    assert calc.provider_name == "default" and isinstance(calc, CostCalculator)
    expected = calc.estimate_cost("claude-3-haiku", 2000, 1000).estimated_cost
    assert calc.calculate_actual_cost("claude-3-haiku", TokenUsage(2000, 1000, 1)) == expected
    assert expected == pytest.approx(0.00175)
    assert calc.calculate_actual_cost("nope", TokenUsage(5, 5)) == 0.0
    custom = DefaultCostCalculator({"gpt-4o": ModelPricing("gpt-4o", prompt_rate=1.0), "gpt-4": ModelPricing("x", prompt_rate=2.0)})
    assert custom.estimate_cost("gpt-4o-mini", 1000, 0).estimated_cost == 1.0
    assert custom.estimate_cost("gpt-4-32k", 1000, 0).estimated_cost == 2.0
    assert list(custom._pricing)[:2] == ["gpt-4", "gpt-4-turbo"] and list(custom._pricing)[-1] == "gpt-4o"
    assert DEFAULT_PRICING["gpt-4"].prompt_rate == 0.03 and "gpt-4o" not in calc._pricing


@pytest.mark.parametrize("tokens, expected", [((0, 0), (0.0, 0.0, 0.0)), ((0, 1000), (0.0, 0.5, 0.5)),
                                               ((1000, 0), (math.inf, 0.0, math.inf))])
def test_no_tokens_cost_nothing_at_an_infinite_rate(tokens, expected):
    # A price of inf stands (the field keeps it), but zero tokens at it cost 0, not NaN.
    calc = DefaultCostCalculator({"m": ModelPricing("m", prompt_rate=math.inf, completion_rate=0.5)})
    estimate = calc.estimate_cost("m", *tokens)
    assert (estimate.input_cost, estimate.output_cost, estimate.estimated_cost) == expected
    assert calc.calculate_actual_cost("m", TokenUsage(*tokens)) == expected[2]


def test_calculator_interface_is_abstract():
    class Half(CostCalculator):
        def estimate_cost(self, model, input_tokens, output_tokens):
            return CostEstimate(0.0)

    with pytest.raises(TypeError):
        Half()


class Fixed(CostCalculator):
    def __init__(self, *costs, name="p"):
        self.costs, self.name = list(costs), name

    def estimate_cost(self, model, input_tokens, output_tokens):
        return CostEstimate(1.0, available=False)

    def calculate_actual_cost(self, model, usage):
        cost = self.costs.pop(0)
        if isinstance(cost, Exception):
            raise cost
        return cost

    @property
    def provider_name(self):
        return self.name


async def test_tracker_prices_and_records():
    t = CostTracker({"p": Fixed(0.25, 0.5, 0.0, ValueError("calc"))})
    assert await t.calculate_cost("m", "p", TokenUsage()) == 0.25
    assert await t.calculate_cost("m2", "p", TokenUsage()) == 0.5
    assert t.records == [CostRecord("m", "p", 0.25), CostRecord("m2", "p", 0.5)] and t.total_cost == 0.75
    assert await t.calculate_cost("m", "p", TokenUsage()) == 0.0
    assert len(t.records) == 3 and t.unpriced_calls == 0
    with pytest.raises(ValueError):
        await t.calculate_cost("m", "p", TokenUsage())
    assert len(t.records) == 3 and t.total_cost == 0.75
    t.records.clear()
    assert len(t.records) == 3
    t.record("hand", "x", 1.0)
    assert t.total_cost == 1.75
    assert (await t.estimate_cost("m", "p", 1, 2)).available is False
    t.reset()
    assert (t.records, t.total_cost, t.unpriced_calls) == ([], 0.0, 0)


async def test_tracker_unpriced_calls_warn(caplog):
    caplog.set_level(logging.WARNING, LOGGER)
    t = CostTracker()
    assert await t.calculate_cost("gpt", "P", TokenUsage()) == 0.0
    assert await t.calculate_cost("gpt", "P", TokenUsage()) == 0.0
    assert (t.unpriced_calls, t.records, t.total_cost) == (2, [], 0.0)
    logs = [r for r in caplog.records if r.name == LOGGER]
    assert [r.getMessage() for r in logs] == [
        "no cost calculator registered for provider 'P'; the cost of model 'gpt' is UNKNOWN, not zero (unpriced calls so far: 1)",
        "no cost calculator registered for provider 'P'; the cost of model 'gpt' is UNKNOWN, not zero (unpriced calls so far: 2)"]
    e = await t.estimate_cost("gpt", "P", 10, 10)
    assert (e.estimated_cost, e.available, t.unpriced_calls) == (0.0, False, 2)


async def test_tracker_tables():
    empty = {}
    t = CostTracker(empty)
    empty["p"] = Fixed(1.0)
    assert await t.calculate_cost("m", "p", TokenUsage()) == 0.0
    shared = {"q": Fixed(1.0)}
    t2 = CostTracker(shared)
    shared["p"] = Fixed(2.0)
    assert await t2.calculate_cost("m", "p", TokenUsage()) == 2.0
    assert await t2.calculate_cost("m", "P", TokenUsage()) == 0.0 and t2.unpriced_calls == 1


@pytest.mark.parametrize("rates, what", [
    (dict(prompt_rate="0.5"), "ModelPricing.prompt_rate"), (dict(completion_rate=None), "ModelPricing.completion_rate"),
])
def test_a_rate_of_another_kind_is_refused_naming_it(rates, what):
    calc = DefaultCostCalculator({"m": ModelPricing("m", **rates)})
    with pytest.raises(TypeError, match=f"^{what} must be a number"):
        calc.estimate_cost("m", 1000, 1000)
