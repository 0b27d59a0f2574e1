"""ErrorAnalyzer: judges whether the run reported an error or did not succeed."""
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext

class ErrorAnalyzer:
    """Judges the execution result: a non-empty error gives "Execution error: <error>", success false gives
    "Execution did not succeed"; each counts one issue. Score 1.0 without issues, otherwise 0.3.
    A context whose execution_result is None is refused with TypeError."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The analyzer's fixed name."""
    @property
    def supported_types(self) -> list[ReflectionType]:
        """The ReflectionType members this analyzer runs for; a new list on every read."""
    async def analyze(self, context: ReflectionContext) -> AnalysisResult:
        """A new AnalysisResult for `context`. Never suspends."""
