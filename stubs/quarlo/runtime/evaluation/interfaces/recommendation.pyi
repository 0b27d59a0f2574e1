"""The contract of a recommendation generator."""
import abc

from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationRecommendation, QualityAssessment

class RecommendationGeneratorInterface(abc.ABC):
    """Draws recommendations from a quality assessment and a confidence."""
    @abc.abstractmethod
    async def generate(
        self, quality_assessment: QualityAssessment, confidence: float, context: EvaluationContext
    ) -> list[EvaluationRecommendation]:
        """The recommendations (a list of EvaluationRecommendation)."""
