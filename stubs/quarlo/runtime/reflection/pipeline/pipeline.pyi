from typing import Any

from quarlo.runtime.reflection.confidence.calculator import InMemoryConfidenceCalculator
from quarlo.runtime.reflection.context.manager import InMemoryReflectionContextManager
from quarlo.runtime.reflection.detection.improvement_generator import InMemoryImprovementGenerator
from quarlo.runtime.reflection.detection.issue_detector import InMemoryIssueDetector
from quarlo.runtime.reflection.types.models import ReflectionRequest, ReflectionResult

class ReflectionPipeline:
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
    async def execute(self, request: ReflectionRequest, strategy: Any, analyzers: list[Any]) -> ReflectionResult: ...
    @staticmethod
    def _build_summary(issues: list[Any], improvements: list[Any], confidence: float) -> str: ...

__all__ = ["ReflectionPipeline"]
