"""Reflection strategies: which analyzers run over a reflection context, how often and in what order.
Every strategy offers `name`, `supported_types` and `async execute(context, analyzers)`."""
from quarlo.runtime.reflection.strategies.ai_assisted import AIAssistedStrategy as AIAssistedStrategy
from quarlo.runtime.reflection.strategies.iterative import IterativeStrategy as IterativeStrategy
from quarlo.runtime.reflection.strategies.multi_pass import MultiPassStrategy as MultiPassStrategy
from quarlo.runtime.reflection.strategies.rule_based import RuleBasedStrategy as RuleBasedStrategy
from quarlo.runtime.reflection.strategies.selective import SelectiveStrategy as SelectiveStrategy
from quarlo.runtime.reflection.strategies.single_pass import SinglePassStrategy as SinglePassStrategy

__all__ = ["AIAssistedStrategy", "IterativeStrategy", "MultiPassStrategy", "RuleBasedStrategy", "SelectiveStrategy",
           "SinglePassStrategy"]
