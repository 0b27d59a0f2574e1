from abc import ABC as ABC, abstractmethod as abstractmethod

from ..models import HealthStatus as HealthStatus

class HealthCheck(ABC):
    @abstractmethod
    async def check(self) -> HealthStatus: ...
