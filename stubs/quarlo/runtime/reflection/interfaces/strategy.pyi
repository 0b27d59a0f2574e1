import abc
from typing import Any

from quarlo.runtime.reflection.interfaces.analyzer import ReflectionAnalyzerInterface
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext

class ReflectionStrategyResult:
    analysis_results: list[AnalysisResult]
    strategy_name: str
    metadata: dict[str, Any]
    def __init__(self, analysis_results: list[AnalysisResult], strategy_name: str, metadata: dict[str, Any] | None = None) -> None: ...

class ReflectionStrategyInterface(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @property
    @abc.abstractmethod
    def supported_types(self) -> list[ReflectionType]: ...
    @abc.abstractmethod
    async def execute(self, context: ReflectionContext, analyzers: list[ReflectionAnalyzerInterface]) -> ReflectionStrategyResult: ...
