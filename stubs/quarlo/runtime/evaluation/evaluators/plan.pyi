"""PlanEvaluator: scores the completeness, reported quality and indicators of the recorded plan."""
from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class PlanEvaluator:
    """Scores the context's plan_context: plan_completeness (characters of plan_content over 500, capped at 1.0),
    plan_quality (plan_quality when positive, else 0.5) and plan_metrics (the mean of the numeric indicators
    over all entries, capped at 1.0; only for non-empty plan_metrics). No plan_context: no scores."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The evaluator's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """The EvaluationType members this evaluator serves; a new list on every read."""
    async def evaluate(self, context: EvaluationContext) -> list[EvaluationScore]:
        """Zero, two or three EvaluationScore records. Never suspends."""
