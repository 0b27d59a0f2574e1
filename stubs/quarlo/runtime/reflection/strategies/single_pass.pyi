from typing import Any

from quarlo.runtime.reflection.interfaces.strategy import ReflectionStrategyResult
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionContext

class SinglePassStrategy:
    def __init__(self) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def supported_types(self) -> list[ReflectionType]: ...
    async def execute(self, context: ReflectionContext, analyzers: list[Any]) -> ReflectionStrategyResult: ...

__all__ = ["SinglePassStrategy"]
