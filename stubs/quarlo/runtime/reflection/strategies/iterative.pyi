"""IterativeStrategy: the single pass repeated until an iteration's mean score reaches a threshold."""
from typing import Any

from quarlo.runtime.reflection.interfaces.strategy import ReflectionStrategyResult
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionContext

class IterativeStrategy:
    """Runs the applicable analyzers again and again, at most `max_iterations` times, and stops after
    the first iteration whose mean score is at least `quality_threshold`. Every result carries
    metadata "iteration" (its index)."""
    def __init__(self, max_iterations: int = 3, quality_threshold: float = 0.8) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's fixed name."""
    @property
    def supported_types(self) -> list[ReflectionType]:
        """Every ReflectionType member in declaration order; a new list on every read."""
    @property
    def _max_iterations(self) -> int: ...
    @property
    def _quality_threshold(self) -> float: ...
    async def execute(self, context: ReflectionContext, analyzers: list[Any]) -> ReflectionStrategyResult:
        """A ReflectionStrategyResult with the results of every iteration run and metadata
        {"max_iterations", "quality_threshold"}."""

__all__ = ["IterativeStrategy"]
