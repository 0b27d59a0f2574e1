"""The contract of an issue detector."""
import abc

from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext, ReflectionIssue

class IssueDetectorInterface(abc.ABC):
    """Turns the analysis results of one reflection into issues."""
    @abc.abstractmethod
    async def detect(self, analysis_results: list[AnalysisResult], context: ReflectionContext) -> list[ReflectionIssue]:
        """The issues (a list of ReflectionIssue) of one reflection."""
