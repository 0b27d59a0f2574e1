"""The contract of a scorer."""
import abc

from quarlo.runtime.evaluation.types.models import EvaluationScore

class ScorerInterface(abc.ABC):
    """Combines scores under weights."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The scorer's name."""
    @abc.abstractmethod
    async def score(self, scores: list[EvaluationScore], weights: dict[str, float]) -> dict[str, float]:
        """The combined scores (a mapping from text to float)."""
