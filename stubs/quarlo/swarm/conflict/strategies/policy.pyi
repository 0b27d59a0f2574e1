"""PolicyStrategy: a conflict resolution strategy."""
from typing import Any, Mapping

from quarlo.swarm.types.models import Conflict, ConflictResolution

class PolicyStrategy:
    """Asks the swarm policy manager (rule type "conflict") about the parties and the conflict's metadata: the first party wins when allowed, the second when denied."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def resolve(self, conflict: Conflict, context: Mapping[str, Any]) -> ConflictResolution:
        """The ConflictResolution of the conflict."""

__all__ = ['PolicyStrategy']
