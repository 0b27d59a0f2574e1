"""MultiCriteriaScorer: each criterion's normalized score and their weighted mean."""
from quarlo.runtime.evaluation.types.models import EvaluationScore

class MultiCriteriaScorer:
    """Folds EvaluationScore records into {metric_name: normalized_score, ..., "overall": weighted mean}; no
    "overall" when the effective weights sum to 0 or less. A `weights` entry overrides a record's weight."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The scorer's fixed name."""
    async def score(self, scores: list[EvaluationScore], weights: dict[str, float]) -> dict[str, float]:
        """The folded dictionary (empty for no scores). Never suspends."""

__all__ = ["MultiCriteriaScorer"]
