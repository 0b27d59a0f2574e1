import abc

from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext

class ReflectionAnalyzerInterface(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @property
    @abc.abstractmethod
    def supported_types(self) -> list[ReflectionType]: ...
    @abc.abstractmethod
    async def analyze(self, context: ReflectionContext) -> AnalysisResult: ...
