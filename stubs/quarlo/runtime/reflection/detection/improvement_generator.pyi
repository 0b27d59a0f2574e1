"""InMemoryImprovementGenerator: proposes one improvement for every issue of a reflection."""
from quarlo.runtime.reflection.types.enums import ImprovementPriority, ImprovementType, IssueSeverity, IssueType
from quarlo.runtime.reflection.types.models import ImprovementProposal, ReflectionContext, ReflectionIssue

class InMemoryImprovementGenerator:
    """Makes one ImprovementProposal per issue, in the order of the issues: a fresh version-4 UUID, the
    issue's id, the improvement type of its issue type, the priority and estimated impact of its
    severity (critical 0.9, high 0.7, medium 0.5, low 0.3, info low with 0.1), the description
    "Address <category> issue: <description>" and the issue's recommendation as rationale. Holds no state."""
    def __init__(self) -> None: ...
    async def generate(self, issues: list[ReflectionIssue], context: ReflectionContext) -> list[ImprovementProposal]:
        """The proposals for `issues` (the context is not read). Never suspends."""
    @staticmethod
    def _map_issue_to_improvement(issue_type: IssueType) -> ImprovementType: ...
    @staticmethod
    def _map_severity_to_priority(severity: IssueSeverity) -> ImprovementPriority: ...
    @staticmethod
    def _estimate_impact(severity: IssueSeverity) -> float: ...
