"""InMemoryConflictResolver: conflicts between organizations per tenant namespace, detected and resolved."""
from typing import Any, Mapping, Optional

from quarlo.swarm.interfaces.conflict import ConflictResolver
from quarlo.swarm.interfaces.registry import AgentOrganizationRegistry
from quarlo.swarm.types.models import Conflict, ConflictResolution

class InMemoryConflictResolver(ConflictResolver):
    """Keeps the conflicts between organizations per tenant namespace, detects pairs of organizations whose metadata "exclusive_capabilities" overlap (once per ordered pair), resolves a conflict with the strategy of that name (the seven built-in ones unless `strategies` is given) and emits "swarm.conflict.resolved". max_conflicts caps a namespace by evicting settled conflicts, oldest first (open ones are never evicted); max_namespaces caps the namespaces other than the default one. No caller is checked here: access control is the swarm manager's."""
    def __init__(self, registry: Optional[AgentOrganizationRegistry] = None, consensus: Any = None, agent_runtime: Any = None, policy: Any = None, events: Any = None, strategies: Optional[Mapping[str, Any]] = None, max_conflicts: Optional[int] = None, max_namespaces: Optional[int] = None) -> None: ...
    @property
    def _registry(self) -> Optional[AgentOrganizationRegistry]: ...
    @property
    def _consensus(self) -> Any: ...
    @property
    def _runtime(self) -> Any: ...
    @property
    def _policy(self) -> Any: ...
    @property
    def _events(self) -> Any: ...
    @property
    def _max_conflicts(self) -> Optional[int]: ...
    @property
    def _max_namespaces(self) -> Optional[int]: ...
    @property
    def _strategies(self) -> Mapping[str, Any]: ...
    def namespaces(self) -> dict[str, set[str]]:
        """A new map of every namespace to a new set of its conflict ids."""
    def add_conflict(self, conflict: Conflict, *, tenant: Optional[str] = None) -> None:
        """Stores the conflict under its id (keeping an id's place), then applies the conflict cap."""
    async def detect(self, parties: Optional[list[str]] = None, *, tenant: Optional[str] = None) -> list[Conflict]:
        """Detects new exclusive-capability conflicts (with a registry), then gives the namespace's open conflicts, those involving one of `parties` when given."""
    async def resolve(self, conflict_id: str, strategy: str, *, tenant: Optional[str] = None) -> ConflictResolution:
        """Resolves the conflict with the named strategy, stores the resolution, settles the conflict unless the resolution's metadata says "reached" False, and emits "swarm.conflict.resolved"."""
    async def record_human_resolution(self, conflict_id: str, decision: str, resolved_by: str = '', *, tenant: Optional[str] = None) -> None:
        """Writes "human_resolution" and "resolved_by" into the conflict's metadata."""
    async def get_conflicts(self, *, tenant: Optional[str] = None) -> list[Conflict]:
        """A new list of the namespace's conflicts, open and settled, oldest first."""

__all__ = ['InMemoryConflictResolver']
