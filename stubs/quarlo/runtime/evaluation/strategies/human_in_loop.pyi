"""HumanInLoopStrategy: the matching evaluators' scores and a marker asking for human review."""
from typing import Any

from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class HumanInLoopStrategy:
    """Runs the evaluators that declare the context's evaluation_type, then appends a
    "human_review_required" score (1.0 everywhere) whose metadata names the execution and the type. It
    waits for nobody: human ratings reach the result only through evaluators such as
    HumanFeedbackEvaluator."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """Every EvaluationType member in declaration order; a new list on every read."""
    async def execute(self, context: EvaluationContext, evaluators: list[Any]) -> list[EvaluationScore]:
        """The evaluators' scores, then the marker. An evaluator's error ends the call with that error."""
