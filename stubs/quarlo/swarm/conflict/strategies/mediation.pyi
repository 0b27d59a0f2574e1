"""MediationStrategy: a conflict resolution strategy."""
from typing import Any, Mapping

from quarlo.swarm.types.models import Conflict, ConflictResolution

class MediationStrategy:
    """A chat agent reads both parties' positions and states the fairest resolution, which becomes the text."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def resolve(self, conflict: Conflict, context: Mapping[str, Any]) -> ConflictResolution:
        """The ConflictResolution of the conflict."""

__all__ = ['MediationStrategy']
