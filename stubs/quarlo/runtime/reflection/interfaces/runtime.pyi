import abc
from typing import Any

from quarlo.runtime.reflection.types.models import ReflectionRequest, ReflectionResult

class ReflectionRuntimeInterface(abc.ABC):
    @abc.abstractmethod
    async def reflect(self, request: ReflectionRequest) -> ReflectionResult: ...
    @abc.abstractmethod
    async def reflect_stream(self, request: ReflectionRequest) -> Any: ...
    @abc.abstractmethod
    def get_reflection(self, reflection_id: str) -> ReflectionResult | None: ...
    @abc.abstractmethod
    def list_reflections(self, execution_id: str | None = None, reflection_type: str | None = None, limit: int = 100) -> list[ReflectionResult]: ...
