import logging

import pytest

from quarlo.runtime.prompt.optimizers.base import (OptimizationConstraints, OptimizationLevel, OptimizationResult,
                                                   PromptOptimizer, QualityImpact)
from quarlo.runtime.prompt.optimizers.builtin import TokenOptimizer
from quarlo.runtime.prompt.optimizers.engine import PromptOptimizerEngine


def limits(max_tokens=8000, level=None):
    c = OptimizationConstraints(max_tokens, 4000, [], ["system_prompt"])
    if level is not None:
        c.optimization_level = level
    return c


def test_vocabulary():
    assert limits().optimization_level is OptimizationLevel.BALANCED
    assert QualityImpact("moderate") is QualityImpact.MODERATE
    with pytest.raises(ValueError):
        OptimizationLevel("moderate")
    with pytest.raises(ValueError):
        QualityImpact("balanced")
    assert type(OptimizationLevel.NONE) is not type(QualityImpact.NONE)

    class NoPriority(PromptOptimizer):
        name = "x"

        def optimize(self, prompt, context, constraints):
            return None

    with pytest.raises(TypeError):
        NoPriority()


def test_token_optimizer_fits():
    r = TokenOptimizer().optimize("a" * 32003, None, limits())
    assert (r.prompt, r.token_before, r.token_after, r.tokens_saved) == ("a" * 32003, 8000, 8000, 0)
    assert (r.optimizations_applied, r.components_trimmed, r.components_preserved) == ([], [], [])
    assert r.estimated_quality_impact is QualityImpact.NONE


def test_token_optimizer_keeps_both_ends():
    prompt = "SYSTEM " + "x" * 40000 + " QUESTION?"
    r = TokenOptimizer().optimize(prompt, None, limits())
    assert len(r.prompt) == 32000 and r.prompt.startswith("SYSTEM ") and r.prompt.endswith(" QUESTION?")
    assert (r.token_before, r.token_after, r.tokens_saved) == (len(prompt) // 4, 8000, len(prompt) // 4 - 8000)
    assert (r.optimizations_applied, r.components_trimmed) == (["token_truncation"], ["truncated"])
    assert r.estimated_quality_impact is QualityImpact.MODERATE


@pytest.mark.parametrize("length, budget, kept", [(32004, 8000, 32000), (100000, 8000, 32000), (88, 15, 59),
                                                  (10, 0, 0), (0, 0, 0)])
def test_token_optimizer_kept_length(length, budget, kept):
    r = TokenOptimizer().optimize("é" * length, None, limits(budget, OptimizationLevel.NONE))
    assert len(r.prompt) == kept


def test_token_optimizer_ignores_hints():
    c = OptimizationConstraints(1, 99999, ["x"], ["system_prompt", "user_prompt"])
    assert TokenOptimizer().optimize("", None, c).prompt == ""
    assert TokenOptimizer().optimize("abcdefgh", object(), c).prompt == "abgh"


class Op(PromptOptimizer):
    def __init__(self, name, priority=0, fn=lambda p: p, lists=((), (), ()), report=0):
        self._name, self._priority, self.fn, self.lists, self.report, self.calls = name, priority, fn, lists, report, []

    name = property(lambda self: self._name)
    priority = property(lambda self: self._priority)

    def optimize(self, prompt, context, constraints):
        self.calls.append(prompt)
        out = self.fn(prompt)
        a, t, p = self.lists
        return OptimizationResult(out, self.report, self.report, 0, list(a), list(t), list(p), QualityImpact.NONE)


async def test_engine_empty_and_level_none():
    r = await PromptOptimizerEngine().optimize("abcdefgh", None, limits())
    assert (r.prompt, r.token_before, r.token_after, r.tokens_saved, r.estimated_quality_impact) == (
        "abcdefgh", 2, 2, 0, QualityImpact.NONE)
    op = Op("o", fn=lambda p: "")
    r = await PromptOptimizerEngine([op]).optimize("abcdefgh", None, limits(level=OptimizationLevel.NONE))
    assert op.calls == [] and r.prompt == "abcdefgh"


async def test_engine_chain_and_fresh_figures():
    first = Op("first", fn=lambda p: p[:40], lists=(["a"], ["t"], ["p"]), report=999)
    second = Op("second", fn=lambda p: p[:20], lists=(["a"], [], ["q"]))
    r = await PromptOptimizerEngine([first, second]).optimize("x" * 400, None, limits())
    assert second.calls == ["x" * 40]
    assert (r.token_before, r.token_after, r.tokens_saved) == (100, 5, 95)
    assert (r.optimizations_applied, r.components_trimmed, r.components_preserved) == (["a", "a"], ["t"], ["p", "q"])
    assert r.estimated_quality_impact is QualityImpact.SIGNIFICANT


async def test_engine_level_set_by_an_optimizer_stops_the_walk():
    class Stopper(Op):
        def optimize(self, prompt, context, constraints):
            constraints.optimization_level = OptimizationLevel.NONE
            return super().optimize(prompt, context, constraints)

    later = Op("later")
    await PromptOptimizerEngine([Stopper("s"), later]).optimize("p", None, limits())
    assert later.calls == []


async def test_engine_failure_is_logged(caplog):
    class Bad(Op):
        def optimize(self, prompt, context, constraints):
            raise ValueError("no budget")

    after = Op("after")
    with caplog.at_level(logging.WARNING, logger="quarlo.runtime.prompt.optimizers.engine"):
        r = await PromptOptimizerEngine([Bad("bad"), after]).optimize("p", None, limits())
    assert after.calls == ["p"] and r.optimizations_applied == []
    assert [x.getMessage() for x in caplog.records] == ["Optimizer bad failed: no budget"]


async def test_engine_growth_is_negative_saving():
    r = await PromptOptimizerEngine([Op("grow", fn=lambda p: p * 3)]).optimize("a" * 40, None, limits())
    assert r.tokens_saved == -20 and r.estimated_quality_impact is QualityImpact.NONE


@pytest.mark.parametrize("before, after, grade", [(4, 3, QualityImpact.MINIMAL), (2, 1, QualityImpact.MODERATE),
                                                  (100, 74, QualityImpact.MODERATE), (100, 49, QualityImpact.SIGNIFICANT),
                                                  (100, 90, QualityImpact.NONE), (100, 89, QualityImpact.MINIMAL),
                                                  (0, 5, QualityImpact.NONE)])
def test_assess_quality(before, after, grade):
    assert PromptOptimizerEngine()._assess_quality(before, after) is grade


def test_add_optimizer_sorts_stably():
    a, b = Op("a", 50), Op("b", 10)
    engine = PromptOptimizerEngine([a, b])
    assert engine._optimizers == [a, b]
    c, d = Op("c", 30), Op("d", 30)
    engine.add_optimizer(c)
    engine.add_optimizer(d)
    assert engine._optimizers == [b, c, d, a]
