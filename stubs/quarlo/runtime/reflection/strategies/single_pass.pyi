"""SinglePassStrategy: every applicable analyzer once, in list order."""
from typing import Any

from quarlo.runtime.reflection.interfaces.strategy import ReflectionStrategyResult
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionContext

class SinglePassStrategy:
    """Runs every analyzer whose supported_types holds the context's reflection_type, once each, one after
    another in list order. The reflection runtime's default ("single_pass"). Stateless."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's fixed name."""
    @property
    def supported_types(self) -> list[ReflectionType]:
        """Every ReflectionType member in declaration order; a new list on every read."""
    async def execute(self, context: ReflectionContext, analyzers: list[Any]) -> ReflectionStrategyResult:
        """A ReflectionStrategyResult with one analysis result per applicable analyzer."""

__all__ = ["SinglePassStrategy"]
