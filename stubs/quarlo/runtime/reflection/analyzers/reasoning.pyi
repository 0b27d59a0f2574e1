"""ReasoningAnalyzer: judges whether the run succeeded and produced any output."""
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext

class ReasoningAnalyzer:
    """Judges the execution result: success false and an empty output each give a finding and count one
    issue. Score 1.0 - 0.3 * issues. A context whose execution_result is None is refused with TypeError."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The analyzer's fixed name."""
    @property
    def supported_types(self) -> list[ReflectionType]:
        """The ReflectionType members this analyzer runs for; a new list on every read."""
    async def analyze(self, context: ReflectionContext) -> AnalysisResult:
        """A new AnalysisResult for `context`. Never suspends."""
