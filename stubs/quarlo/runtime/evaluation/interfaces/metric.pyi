import abc

from quarlo.runtime.evaluation.types.models import EvaluationContext

class MetricInterface(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    async def calculate(self, context: EvaluationContext) -> float: ...
