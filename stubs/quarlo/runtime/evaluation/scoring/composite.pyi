"""CompositeScorer (of the evaluation runtime): weighted and plain means of normalized scores."""
from quarlo.runtime.evaluation.types.models import EvaluationScore

class CompositeScorer:
    """Folds EvaluationScore records into {metric_name: normalized_score, ..., "weighted_overall",
    "simple_average", "overall"}: the weighted mean (absent when the effective weights sum to 0 or less),
    the plain mean over every record, and their midpoint (the plain mean alone when there is no weighted
    one)."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The scorer's fixed name."""
    @property
    def _scorers(self) -> list[str]: ...
    async def score(self, scores: list[EvaluationScore], weights: dict[str, float]) -> dict[str, float]:
        """The folded dictionary (empty for no scores). Never suspends."""

__all__ = ["CompositeScorer"]
