"""Conflict contracts: the ConflictResolver interface and the ConflictStrategy shape."""
import abc
from typing import Any, Optional, Protocol, runtime_checkable

class ConflictResolver(abc.ABC):
    """Finds conflicts between organizations and settles them."""
    @abc.abstractmethod
    async def detect(self, parties: Optional[list[str]] = None, *, tenant: Optional[str] = None) -> Any:
        """Records new conflicts, then gives the open ones (of the parties, when given)."""
    @abc.abstractmethod
    async def resolve(self, conflict_id: Any, strategy: Any, *, tenant: Optional[str] = None) -> Any:
        """Settles the conflict with the named strategy."""
    @abc.abstractmethod
    async def get_conflicts(self, *, tenant: Optional[str] = None) -> Any:
        """Every conflict of the namespace, open and settled."""

@runtime_checkable
class ConflictStrategy(Protocol):
    """One way of settling a conflict: a name and an asynchronous resolve."""
    @property
    def name(self) -> str:
        """The name the resolver finds the strategy by (the built-in ones use ConflictStrategyType values)."""
    async def resolve(self, conflict: Any, context: Any) -> Any:
        """Settles the Conflict using only `context` (tenant, consensus, agent_runtime, policy, org_a, org_b); gives a ConflictResolution, whose metadata "reached" False leaves the conflict open."""
