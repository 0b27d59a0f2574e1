import abc

from quarlo.foundation.health.report import HealthReport

class HealthChecker(abc.ABC):
    """Probes one named component and answers with a HealthReport."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The name under which the monitor files this checker's reports."""
    @abc.abstractmethod
    async def check(self) -> HealthReport:
        """Probes the component once and returns a HealthReport."""
