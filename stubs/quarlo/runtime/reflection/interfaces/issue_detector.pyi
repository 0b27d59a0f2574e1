import abc

from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext, ReflectionIssue

class IssueDetectorInterface(abc.ABC):
    @abc.abstractmethod
    async def detect(self, analysis_results: list[AnalysisResult], context: ReflectionContext) -> list[ReflectionIssue]: ...
