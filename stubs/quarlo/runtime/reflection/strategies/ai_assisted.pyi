"""AIAssistedStrategy (of the reflection runtime): every applicable analyzer, results labelled."""
from typing import Any

from quarlo.runtime.reflection.interfaces.strategy import ReflectionStrategyResult
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionContext

class AIAssistedStrategy:
    """Runs every applicable analyzer once, in list order, and labels each result with metadata
    "ai_assisted" True and "analyzer" (the analyzer's name). It calls no model or other service: the
    labels are all that set it apart from the single pass. Stateless."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's fixed name."""
    @property
    def supported_types(self) -> list[ReflectionType]:
        """Every ReflectionType member in declaration order; a new list on every read."""
    async def execute(self, context: ReflectionContext, analyzers: list[Any]) -> ReflectionStrategyResult:
        """A ReflectionStrategyResult with metadata {"ai_enhanced": True}."""

__all__ = ["AIAssistedStrategy"]
