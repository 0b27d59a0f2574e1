"""The contract of a confidence calculator."""
import abc

from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext, ReflectionIssue

class ConfidenceCalculatorInterface(abc.ABC):
    """Condenses the analysis results and issues of one reflection into a confidence adjustment."""
    @abc.abstractmethod
    async def calculate(self, analysis_results: list[AnalysisResult], issues: list[ReflectionIssue], context: ReflectionContext) -> float:
        """The confidence adjustment (a float)."""
