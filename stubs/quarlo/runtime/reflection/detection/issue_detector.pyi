"""InMemoryIssueDetector: turns the analysis results of one reflection into issues."""
from quarlo.runtime.reflection.types.enums import IssueSeverity, IssueType
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext, ReflectionIssue

class InMemoryIssueDetector:
    """Makes one ReflectionIssue of every finding of every analysis result whose issues_found is above 0: the
    issue type from the analyzer name, the severity from the score (0.2 or less critical, up to 0.5 high,
    up to 0.7 medium, up to 0.9 low, else info), category the analyzer name, description and evidence
    the finding, recommendation "Review <analyzer> analysis: <finding>", and a fresh version-4 UUID.
    The list is sorted most severe first, stably. Holds no state."""
    def __init__(self) -> None: ...
    async def detect(self, analysis_results: list[AnalysisResult], context: ReflectionContext) -> list[ReflectionIssue]:
        """The issues of `analysis_results` (the context is not read). Never suspends."""
    @staticmethod
    def _classify_severity(score: float) -> IssueSeverity: ...
    @staticmethod
    def _map_analyzer_to_issue_type(analyzer_name: str) -> IssueType: ...
