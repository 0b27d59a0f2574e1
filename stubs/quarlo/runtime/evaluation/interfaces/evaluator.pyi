"""The contract of an evaluator."""
import abc

from quarlo.runtime.evaluation.types.enums import EvaluationType
from quarlo.runtime.evaluation.types.models import EvaluationContext, EvaluationScore

class EvaluatorInterface(abc.ABC):
    """Turns an EvaluationContext into a list of EvaluationScore records."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The evaluator's name."""
    @property
    @abc.abstractmethod
    def supported_types(self) -> list[EvaluationType]:
        """The EvaluationType members the evaluator serves (a list)."""
    @abc.abstractmethod
    async def evaluate(self, context: EvaluationContext) -> list[EvaluationScore]:
        """The scores (a list of EvaluationScore) for `context`."""
