"""The contract of a reflection strategy, and ReflectionStrategyResult, what a strategy returns."""
import abc
from typing import Any

from quarlo.runtime.reflection.interfaces.analyzer import ReflectionAnalyzerInterface
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext

class ReflectionStrategyResult:
    """What a strategy returns: its analysis results (the list passed, shared), its name, and metadata (the
    dictionary passed when it holds an entry, otherwise a new empty one)."""
    analysis_results: list[AnalysisResult]
    strategy_name: str
    metadata: dict[str, Any]
    def __init__(self, analysis_results: list[AnalysisResult], strategy_name: str, metadata: dict[str, Any] | None = None) -> None: ...

class ReflectionStrategyInterface(abc.ABC):
    """Decides which analyzers run over a reflection context, how often and in what order."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The strategy's name."""
    @property
    @abc.abstractmethod
    def supported_types(self) -> list[ReflectionType]:
        """The ReflectionType members the strategy serves (a list)."""
    @abc.abstractmethod
    async def execute(self, context: ReflectionContext, analyzers: list[ReflectionAnalyzerInterface]) -> ReflectionStrategyResult:
        """Runs analyzers over `context` and returns a new ReflectionStrategyResult."""
