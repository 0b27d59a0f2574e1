"""AIAssistedStrategy: the matching evaluators' scores with an outside model's verdict folded in."""
from typing import Any

from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class AIAssistedStrategy:
    """Runs the evaluators that declare the context's evaluation_type, then reads the verdict in the
    context's metadata["ai_assisted"] ("model", default "unknown"; "confidence", float() of it, default
    0.5): every evaluator score gets metadata["ai_model"] and the mean of its confidence and the model's,
    and an "ai_assisted_confidence" score carrying the model's confidence is appended. It calls no model."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """Every EvaluationType member in declaration order; a new list on every read."""
    async def execute(self, context: EvaluationContext, evaluators: list[Any]) -> list[EvaluationScore]:
        """The evaluators' scores, changed in place, then the model score. Errors pass through."""
