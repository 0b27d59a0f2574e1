"""WeightedScorer: each criterion's score times its weight, and their mean."""
from quarlo.runtime.evaluation.types.models import EvaluationScore

class WeightedScorer:
    """Folds EvaluationScore records into {metric_name: score x weight, ..., "average": mean over the distinct
    names}. A `weights` entry for a metric overrides the record's own weight. Stateless."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The scorer's fixed name."""
    async def score(self, scores: list[EvaluationScore], weights: dict[str, float]) -> dict[str, float]:
        """The folded dictionary (empty for no scores). Never suspends."""

__all__ = ["WeightedScorer"]
