"""MemoryAnalyzer: judges the memory activity of the run and whether its results succeeded."""
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext

class MemoryAnalyzer:
    """Judges the memory_context: no context gives the finding "No memory context available" (no issue, score
    1.0); no memory_operations gives "No memory operations performed" (no issue); every memory_results entry
    whose "success" is present and empty counts as failed: "<n> memory operation(s) failed", issues_found n,
    score 1.0 - 0.25 * n (not clamped)."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The analyzer's fixed name."""
    @property
    def supported_types(self) -> list[ReflectionType]:
        """The ReflectionType members this analyzer runs for; a new list on every read."""
    async def analyze(self, context: ReflectionContext) -> AnalysisResult:
        """A new AnalysisResult for `context`. Never suspends."""
