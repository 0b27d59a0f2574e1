"""GoalEvaluator: scores whether the run reached its goal, and the goal's indicators."""
from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class GoalEvaluator:
    """Scores the context's goal_context: goal_achievement (1.0 when goal_status is exactly "completed", else
    0.3) and goal_metrics_quality (the mean of the numeric goal_metrics over all entries, capped at 1.0; only
    for non-empty goal_metrics). No goal_context: no scores."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The evaluator's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """The EvaluationType members this evaluator serves; a new list on every read."""
    async def evaluate(self, context: EvaluationContext) -> list[EvaluationScore]:
        """Zero, one or two EvaluationScore records. Never suspends."""
