import abc

from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext, ReflectionIssue

class ConfidenceCalculatorInterface(abc.ABC):
    @abc.abstractmethod
    async def calculate(self, analysis_results: list[AnalysisResult], issues: list[ReflectionIssue], context: ReflectionContext) -> float: ...
