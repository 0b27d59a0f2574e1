"""ConfidenceStrategy: a conflict resolution strategy."""
from typing import Any, Mapping

from quarlo.swarm.types.models import Conflict, ConflictResolution

class ConfidenceStrategy:
    """The party with the higher confidence wins; a tie goes to the smaller organization id."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def resolve(self, conflict: Conflict, context: Mapping[str, Any]) -> ConflictResolution:
        """The ConflictResolution of the conflict."""

__all__ = ['ConfidenceStrategy']
