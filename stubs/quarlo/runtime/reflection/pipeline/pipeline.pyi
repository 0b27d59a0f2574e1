"""ReflectionPipeline: runs one reflection, from request to ReflectionResult."""
from typing import Any

from quarlo.runtime.reflection.confidence.calculator import InMemoryConfidenceCalculator
from quarlo.runtime.reflection.context.manager import InMemoryReflectionContextManager
from quarlo.runtime.reflection.detection.improvement_generator import InMemoryImprovementGenerator
from quarlo.runtime.reflection.detection.issue_detector import InMemoryIssueDetector
from quarlo.runtime.reflection.types.models import ReflectionRequest, ReflectionResult

class ReflectionPipeline:
    """Runs one reflection: collects the context, awaits the strategy over the analyzers, then the
    issue detector, the improvement generator and the confidence calculator, one after another,
    and assembles the ReflectionResult with its metrics and summary. Any error of the run gives a
    FAILED result whose summary is "Pipeline failed: " and the error's message; a cancellation
    passes through. Holds only its four collaborators."""
    def __init__(
        self,
        context_manager: InMemoryReflectionContextManager | None = None,
        issue_detector: InMemoryIssueDetector | None = None,
        improvement_generator: InMemoryImprovementGenerator | None = None,
        confidence_calculator: InMemoryConfidenceCalculator | None = None,
    ) -> None: ...
    @property
    def _context_manager(self) -> Any: ...
    @property
    def _issue_detector(self) -> Any: ...
    @property
    def _improvement_generator(self) -> Any: ...
    @property
    def _confidence_calculator(self) -> Any: ...
    async def execute(self, request: ReflectionRequest, strategy: Any, analyzers: list[Any]) -> ReflectionResult:
        """The ReflectionResult of `request` with `strategy` over `analyzers` (COMPLETED or FAILED; its
        reflection_id is left empty)."""
    @staticmethod
    def _build_summary(issues: list[Any], improvements: list[Any], confidence: float) -> str: ...

__all__ = ["ReflectionPipeline"]
