"""The contract of a reflection analyzer."""
import abc

from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import AnalysisResult, ReflectionContext

class ReflectionAnalyzerInterface(abc.ABC):
    """Judges a ReflectionContext and reports one AnalysisResult. Components match it by shape; they need
    not derive from it."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The analyzer's name: a lower-case word, fixed for each class."""
    @property
    @abc.abstractmethod
    def supported_types(self) -> list[ReflectionType]:
        """The ReflectionType members the analyzer runs for (a list)."""
    @abc.abstractmethod
    async def analyze(self, context: ReflectionContext) -> AnalysisResult:
        """A new AnalysisResult for `context`, with a metadata dictionary of its own."""
