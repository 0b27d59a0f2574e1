"""InMemoryConfidenceCalculator: condenses one reflection into a confidence adjustment."""
from typing import ClassVar

from quarlo.runtime.reflection.types.enums import IssueSeverity
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext, ReflectionIssue

class InMemoryConfidenceCalculator:
    """The adjustment (mean score - 0.5) * 0.5 - min(sum of severity weights, 0.8) * 0.5, clamped to
    [-1.0, 1.0]; 0.0 with neither results nor issues, and a mean of 0.0 with issues but no results.
    Weights: critical 0.4, high 0.3, medium 0.2, low 0.1, info 0.05, any other severity 0.1. Holds no state."""
    SEVERITY_WEIGHTS: ClassVar[dict[IssueSeverity, float]]
    def __init__(self) -> None: ...
    async def calculate(self, analysis_results: list[AnalysisResult], issues: list[ReflectionIssue], context: ReflectionContext) -> float:
        """The confidence adjustment, from -1.0 to 1.0 (the context is not read). Never suspends."""
