"""SelectiveStrategy: the applicable analyzers named in the context's focus areas."""
from typing import Any

from quarlo.runtime.reflection.interfaces.strategy import ReflectionStrategyResult
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionContext

class SelectiveStrategy:
    """Runs the applicable analyzers whose name stands in the context's metadata["focus_areas"], in analyzer
    order; every applicable analyzer when that list is absent or empty. No fallback when the focus names
    none of them. Stateless."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's fixed name."""
    @property
    def supported_types(self) -> list[ReflectionType]:
        """Every ReflectionType member in declaration order; a new list on every read."""
    async def execute(self, context: ReflectionContext, analyzers: list[Any]) -> ReflectionStrategyResult:
        """A ReflectionStrategyResult whose metadata holds the focus areas as read."""

__all__ = ["SelectiveStrategy"]
