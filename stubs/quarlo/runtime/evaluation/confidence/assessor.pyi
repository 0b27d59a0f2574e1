from typing import Any, ClassVar

from quarlo.runtime.evaluation.types.enums import QualityCategory
from quarlo.runtime.evaluation.types.models import EvaluationContext, QualityAssessment

class InMemoryConfidenceAssessor:
    CATEGORY_CONFIDENCE: ClassVar[dict[QualityCategory, float]]
    def __init__(self) -> None: ...
    async def assess(self, quality_assessment: QualityAssessment, context: EvaluationContext | Any) -> float: ...

__all__ = ["InMemoryConfidenceAssessor"]
