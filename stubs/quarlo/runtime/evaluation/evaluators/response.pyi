"""ResponseEvaluator: scores the completeness, reported quality and indicators of the recorded answer."""
from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class ResponseEvaluator:
    """Scores the context's response_context: response_completeness (characters of response_content over 1000,
    capped at 1.0), response_quality (response_quality when positive, else 0.5) and response_metrics (the mean
    of the numeric indicators over all entries, capped at 1.0; only for non-empty response_metrics).
    No response_context: no scores."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The evaluator's fixed name."""
    @property
    def supported_types(self) -> list[EvaluationType]:
        """The EvaluationType members this evaluator serves; a new list on every read."""
    async def evaluate(self, context: EvaluationContext) -> list[EvaluationScore]:
        """Zero, two or three EvaluationScore records. Never suspends."""
