"""HumanFeedbackEvaluator: turns human judgements in the context's metadata into scores."""
from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class HumanFeedbackEvaluator:
    """Reads the context's metadata: "human_feedback_score" gives human_feedback (its float value), and
    "human_rating" gives human_rating (the rating out of 5, normalized as rating / 5 capped at 1.0). Texts are
    read with float(); a value float() refuses raises its error."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The evaluator's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """The EvaluationType members this evaluator serves; a new list on every read."""
    async def evaluate(self, context: EvaluationContext) -> list[EvaluationScore]:
        """Zero, one or two EvaluationScore records, the feedback score first. Never suspends."""
