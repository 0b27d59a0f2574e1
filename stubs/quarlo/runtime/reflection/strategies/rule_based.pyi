from typing import Any

from quarlo.runtime.reflection.interfaces.strategy import ReflectionStrategyResult
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionContext

class RuleBasedStrategy:
    def __init__(self, rules: list[dict[str, str]] | None = None) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def supported_types(self) -> list[ReflectionType]: ...
    @property
    def _rules(self) -> list[dict[str, str]]: ...
    async def execute(self, context: ReflectionContext, analyzers: list[Any]) -> ReflectionStrategyResult: ...

__all__ = ["RuleBasedStrategy"]
