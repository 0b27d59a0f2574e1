import abc

from quarlo.foundation.health.report import HealthReport

class HealthChecker(abc.ABC):
    @property
    @abc.abstractmethod
    def name(self) -> str: ...
    @abc.abstractmethod
    async def check(self) -> HealthReport: ...
