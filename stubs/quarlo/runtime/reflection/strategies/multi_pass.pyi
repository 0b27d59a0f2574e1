from typing import Any

from quarlo.runtime.reflection.interfaces.strategy import ReflectionStrategyResult
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionContext

class MultiPassStrategy:
    def __init__(self, max_passes: int = 2) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def supported_types(self) -> list[ReflectionType]: ...
    @property
    def _max_passes(self) -> int: ...
    async def execute(self, context: ReflectionContext, analyzers: list[Any]) -> ReflectionStrategyResult: ...

__all__ = ["MultiPassStrategy"]
