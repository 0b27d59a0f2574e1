"""MetricBasedStrategy: the matching evaluators' scores, re-weighted per metric name."""
from typing import Any

from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class MetricBasedStrategy:
    """Runs the evaluators that declare the context's evaluation_type, then re-weights their scores: the
    context's metadata["metrics"] is a list of dictionaries with "metric_name" and "weight" (float() of
    it; 1.0 when absent). A score of a weighted metric gets that weight and normalized_score = score x
    weight, changed in place; other scores come back as the evaluators made them. No composite is added."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """Every EvaluationType member in declaration order; a new list on every read."""
    async def execute(self, context: EvaluationContext, evaluators: list[Any]) -> list[EvaluationScore]:
        """The evaluators' scores, re-weighted. A bad weight entry fails after the evaluators ran and before any
        score is changed."""
    def _build_metric_weights(self, metrics: Any) -> dict[str, float]: ...
