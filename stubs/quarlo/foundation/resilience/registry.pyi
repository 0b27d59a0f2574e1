from typing import Optional

from quarlo.foundation.resilience.circuit_breaker import CircuitBreaker

class CircuitBreakerConfig:
    """Thresholds of a circuit breaker made by the registry."""
    failure_threshold: int
    recovery_timeout_ms: float
    success_threshold: int
    def __init__(self, failure_threshold: int = 5, recovery_timeout_ms: float = 30000.0, success_threshold: int = 2) -> None: ...

class CircuitBreakerRegistry:
    """Hands out one circuit breaker per concern name, made on first use."""
    def __init__(self) -> None: ...
    def get(self, concern: str, config: Optional[CircuitBreakerConfig] = None) -> CircuitBreaker:
        """The breaker for `concern`, made from `config` (or the defaults) on first use; later configs are ignored."""
    def get_all(self) -> dict[str, CircuitBreaker]:
        """A new dictionary from concern name to breaker (the breakers are the registry's own)."""
    def reset(self, concern: Optional[str] = None) -> None:
        """Forgets the breaker of `concern`, or every breaker when none is given."""
    def has(self, concern: str) -> bool:
        """True when a breaker is stored under `concern`."""
