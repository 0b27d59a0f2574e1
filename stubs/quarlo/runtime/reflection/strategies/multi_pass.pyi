"""MultiPassStrategy: the single pass repeated max_passes times."""
from typing import Any

from quarlo.runtime.reflection.interfaces.strategy import ReflectionStrategyResult
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionContext

class MultiPassStrategy:
    """Runs the applicable analyzers `max_passes` times over the same context, pass by pass; the
    results of passes after the first carry metadata "pass" (its index) and "refined" True."""
    def __init__(self, max_passes: int = 2) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's fixed name."""
    @property
    def supported_types(self) -> list[ReflectionType]:
        """Every ReflectionType member in declaration order; a new list on every read."""
    @property
    def _max_passes(self) -> int: ...
    async def execute(self, context: ReflectionContext, analyzers: list[Any]) -> ReflectionStrategyResult:
        """A ReflectionStrategyResult with every pass's results and metadata {"passes": max_passes}."""

__all__ = ["MultiPassStrategy"]
