"""The contract of a reflection runtime."""
import abc
from typing import Any

from quarlo.runtime.reflection.types.models import ReflectionRequest, ReflectionResult

class ReflectionRuntimeInterface(abc.ABC):
    """Runs reflections, streams their outcome, and answers lookups of stored results."""
    @abc.abstractmethod
    async def reflect(self, request: ReflectionRequest) -> ReflectionResult:
        """Runs one reflection for `request` and returns its ReflectionResult."""
    @abc.abstractmethod
    async def reflect_stream(self, request: ReflectionRequest) -> Any:
        """Runs one reflection for `request` and delivers its outcome as ReflectionChunk records."""
    @abc.abstractmethod
    def get_reflection(self, reflection_id: str) -> ReflectionResult | None:
        """The stored ReflectionResult with that id, or None."""
    @abc.abstractmethod
    def list_reflections(self, execution_id: str | None = None, reflection_type: str | None = None, limit: int = 100) -> list[ReflectionResult]:
        """Stored results, at most `limit`."""
