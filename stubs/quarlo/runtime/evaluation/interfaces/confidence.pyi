import abc

from quarlo.runtime.evaluation.types.models import EvaluationContext, QualityAssessment

class ConfidenceAssessorInterface(abc.ABC):
    @abc.abstractmethod
    async def assess(self, quality_assessment: QualityAssessment, context: EvaluationContext) -> float: ...
