"""ChainAnalyzer: judges whether the steps of the execution output depend on steps that exist."""
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext

class ChainAnalyzer:
    """Reads output["steps"]: from the second entry on, a dict step that follows a dict step and whose
    "depends_on" is set counts as unresolved when no dict step of the list has that value as its
    "name" ("Step '<name>' depends on unresolved step"). Score 1.0 - 0.3 * unresolved (not clamped).
    A context whose execution_result is None, or whose output is not a mapping, is refused."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The analyzer's fixed name."""
    @property
    def supported_types(self) -> list[ReflectionType]:
        """The ReflectionType members this analyzer runs for; a new list on every read."""
    async def analyze(self, context: ReflectionContext) -> AnalysisResult:
        """A new AnalysisResult for `context`. Never suspends."""
