import enum
from typing import Self

class HealthStatus(str, enum.Enum):
    def __new__(cls, value: object) -> Self: ...
    UNKNOWN = "unknown"
    HEALTHY = "healthy"
    DEGRADED = "degraded"
    UNHEALTHY = "unhealthy"
    ERROR = "error"

__all__ = ["HealthStatus"]
