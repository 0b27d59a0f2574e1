"""ToolAnalyzer: judges the tool activity of the run and whether its results succeeded."""
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext

class ToolAnalyzer:
    """Judges the tool_context: no context gives the finding "No tool context available" (no issue, score
    1.0); no tool_calls gives "No tool calls made" (no issue); every tool_results entry whose "success" is
    present and empty counts as failed: "<n> tool call(s) failed", issues_found n, score 1.0 - 0.2 * n (not clamped)."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The analyzer's fixed name."""
    @property
    def supported_types(self) -> list[ReflectionType]:
        """The ReflectionType members this analyzer runs for; a new list on every read."""
    async def analyze(self, context: ReflectionContext) -> AnalysisResult:
        """A new AnalysisResult for `context`. Never suspends."""
