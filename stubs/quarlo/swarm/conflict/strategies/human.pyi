"""HumanStrategy: a conflict resolution strategy."""
from typing import Any, Mapping

from quarlo.swarm.types.models import Conflict, ConflictResolution

class HumanStrategy:
    """Reports the decision a person recorded on the conflict (record_human_resolution); pending until then."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def resolve(self, conflict: Conflict, context: Mapping[str, Any]) -> ConflictResolution:
        """The ConflictResolution of the conflict."""

__all__ = ['HumanStrategy']
