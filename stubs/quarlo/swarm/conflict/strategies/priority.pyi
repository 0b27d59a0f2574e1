from typing import Any, Mapping

from quarlo.swarm.types.models import Conflict, ConflictResolution

class PriorityStrategy:
    def __init__(self) -> None: ...
    @property
    def name(self) -> str: ...
    async def resolve(self, conflict: Conflict, context: Mapping[str, Any]) -> ConflictResolution: ...

__all__ = ['PriorityStrategy']
