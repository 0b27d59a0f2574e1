"""RuleBasedStrategy: the default evaluation strategy, the matching evaluators' scores and their mean."""
from typing import Any

from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class RuleBasedStrategy:
    """The default evaluation strategy. Runs every evaluator whose supported_types holds the context's
    evaluation_type, one after another in list order, keeps their scores unchanged and, when there is at
    least one, appends a "rule_based_composite" score: the Neumaier-summed mean of their `score` fields
    (weights play no part), confidence 0.8. Stateless; one instance serves any number of evaluations."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """Every EvaluationType member in declaration order; a new list on every read."""
    async def execute(self, context: EvaluationContext, evaluators: list[Any]) -> list[EvaluationScore]:
        """The evaluators' scores in evaluator order, then the composite (none when no evaluator scored). An
        evaluator's error ends the call with that error."""
