"""The contract of a metric."""
import abc

from quarlo.runtime.evaluation.types.models import EvaluationContext

class MetricInterface(abc.ABC):
    """Reduces an EvaluationContext to one float."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The metric's name."""
    @abc.abstractmethod
    async def calculate(self, context: EvaluationContext) -> float:
        """The metric's value (a float) for `context`."""
