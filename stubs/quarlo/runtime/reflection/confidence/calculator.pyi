from typing import ClassVar

from quarlo.runtime.reflection.types.enums import IssueSeverity
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext, ReflectionIssue

class InMemoryConfidenceCalculator:
    SEVERITY_WEIGHTS: ClassVar[dict[IssueSeverity, float]]
    def __init__(self) -> None: ...
    async def calculate(self, analysis_results: list[AnalysisResult], issues: list[ReflectionIssue], context: ReflectionContext) -> float: ...
