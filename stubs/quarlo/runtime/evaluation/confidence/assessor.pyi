"""InMemoryConfidenceAssessor: the confidence of a quality assessment, by a fixed rule."""
from typing import Any, ClassVar

from quarlo.runtime.evaluation.types.enums import QualityCategory
from quarlo.runtime.evaluation.types.models import EvaluationContext, QualityAssessment

class InMemoryConfidenceAssessor:
    """Turns a QualityAssessment into a confidence between 0.0 and 1.0: the category's base value
    (CATEGORY_CONFIDENCE; 0.5 for a category without an entry) plus 0.3 x quality_score minus 0.15, clamped.
    Stateless."""
    CATEGORY_CONFIDENCE: ClassVar[dict[QualityCategory, float]]
    def __init__(self) -> None: ...
    async def assess(self, quality_assessment: QualityAssessment, context: EvaluationContext | Any) -> float:
        """The confidence of `quality_assessment` (`context` is not read). Never suspends."""

__all__ = ["InMemoryConfidenceAssessor"]
