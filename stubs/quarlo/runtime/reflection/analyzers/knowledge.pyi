"""KnowledgeAnalyzer: judges the knowledge activity of the run and whether its results succeeded."""
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext

class KnowledgeAnalyzer:
    """Judges the knowledge_context: no context gives the finding "No knowledge context available" (no issue,
    score 1.0); no knowledge_queries gives "No knowledge queries made" (no issue); every knowledge_results
    entry whose "content" is empty or missing counts: "<n> empty knowledge results", issues_found n, score
    1.0 - 0.25 * n (not clamped)."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The analyzer's fixed name."""
    @property
    def supported_types(self) -> list[ReflectionType]:
        """The ReflectionType members this analyzer runs for; a new list on every read."""
    async def analyze(self, context: ReflectionContext) -> AnalysisResult:
        """A new AnalysisResult for `context`. Never suspends."""
