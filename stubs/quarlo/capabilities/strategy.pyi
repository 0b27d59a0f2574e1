"""Resolution strategies: the interface and the priority, health, cost, latency and composite strategies."""
import abc
from typing import Any, Dict, List, Optional

from quarlo.capabilities.implementation import ImplementationEntry

class ResolutionStrategy(abc.ABC):
    """Chooses one implementation entry among the usable ones. `select` returns one of the given entries itself; `name` is the strategy's short name."""
    @abc.abstractmethod
    async def select(self, implementations: List[ImplementationEntry], context: Any) -> ImplementationEntry:
        """Returns one entry of `implementations` (the entry object itself)."""
    @property
    @abc.abstractmethod
    def name(self) -> str:
        """The strategy's short name."""

class PriorityStrategy(ResolutionStrategy):
    """Picks the entry with the smallest priority; the first given wins a tie."""
    def __init__(self) -> None: ...
    async def select(self, implementations: List[ImplementationEntry], context: Any) -> ImplementationEntry:
        """Picks one of the given entries (the entry itself); `context` is not read."""
    @property
    def name(self) -> str:
        """The strategy's short name."""

class HealthStrategy(ResolutionStrategy):
    """Picks the HEALTHY entry with the best health score, else the best DEGRADED one; NoImplementationError when there is neither."""
    def __init__(self) -> None: ...
    async def select(self, implementations: List[ImplementationEntry], context: Any) -> ImplementationEntry:
        """Picks one of the given entries (the entry itself); `context` is not read."""
    @property
    def name(self) -> str:
        """The strategy's short name."""

class CostStrategy(ResolutionStrategy):
    """Picks the entry with the lowest cost per token."""
    def __init__(self) -> None: ...
    async def select(self, implementations: List[ImplementationEntry], context: Any) -> ImplementationEntry:
        """Picks one of the given entries (the entry itself); `context` is not read."""
    @property
    def name(self) -> str:
        """The strategy's short name."""

class LatencyStrategy(ResolutionStrategy):
    """Picks the entry with the lowest average latency."""
    def __init__(self) -> None: ...
    async def select(self, implementations: List[ImplementationEntry], context: Any) -> ImplementationEntry:
        """Picks one of the given entries (the entry itself); `context` is not read."""
    @property
    def name(self) -> str:
        """The strategy's short name."""

class CompositeStrategy(ResolutionStrategy):
    """Picks the entry with the best weighted score of priority, health score, cost and latency (default weights 0.3, 0.3, 0.2, 0.2)."""
    def __init__(self, weights: Optional[Dict[str, float]] = None) -> None: ...
    async def select(self, implementations: List[ImplementationEntry], context: Any) -> ImplementationEntry:
        """Picks one of the given entries (the entry itself); `context` is not read."""
    @property
    def name(self) -> str:
        """The strategy's short name."""
    def _calculate_score(self, impl: ImplementationEntry) -> float: ...

__all__ = ["ResolutionStrategy", "PriorityStrategy", "HealthStrategy", "CostStrategy", "LatencyStrategy",
           "CompositeStrategy"]
