"""The contract of a confidence assessor."""
import abc

from quarlo.runtime.evaluation.types.models import EvaluationContext, QualityAssessment

class ConfidenceAssessorInterface(abc.ABC):
    """Assesses how far a quality assessment can be trusted."""
    @abc.abstractmethod
    async def assess(self, quality_assessment: QualityAssessment, context: EvaluationContext) -> float:
        """The confidence (a float) in `quality_assessment` for `context`."""
