"""`HealthCheck`: the interface of a service's health check."""
from abc import ABC as ABC, abstractmethod as abstractmethod

from ..models import HealthStatus as HealthStatus

class HealthCheck(ABC):
    """Examines a service and reports its HealthStatus."""
    @abstractmethod
    async def check(self) -> HealthStatus:
        """The service's HealthStatus."""
