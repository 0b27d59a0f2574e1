"""VotingStrategy: a conflict resolution strategy."""
from typing import Any, Mapping

from quarlo.swarm.types.models import Conflict, ConflictResolution

class VotingStrategy:
    """Settles the conflict by the outcome of the consensus proposal named by its metadata's "proposal_id"."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def resolve(self, conflict: Conflict, context: Mapping[str, Any]) -> ConflictResolution:
        """The ConflictResolution of the conflict."""

__all__ = ['VotingStrategy']
