"""Evaluation strategies: which evaluators score an execution and what one evaluation's scores hold.
Every strategy offers `name`, `supported_types` and `async execute(context, evaluators)`."""
from quarlo.runtime.evaluation.strategies.ai_assisted import AIAssistedStrategy as AIAssistedStrategy
from quarlo.runtime.evaluation.strategies.composite import CompositeStrategy as CompositeStrategy
from quarlo.runtime.evaluation.strategies.human_in_loop import HumanInLoopStrategy as HumanInLoopStrategy
from quarlo.runtime.evaluation.strategies.metric_based import MetricBasedStrategy as MetricBasedStrategy
from quarlo.runtime.evaluation.strategies.rule_based import RuleBasedStrategy as RuleBasedStrategy

__all__ = ["AIAssistedStrategy", "CompositeStrategy", "HumanInLoopStrategy", "MetricBasedStrategy", "RuleBasedStrategy"]
