from typing import Any, Callable, Mapping

from quarlo.swarm.types.enums import ConflictStrategyType
from quarlo.swarm.types.models import Conflict, ConflictResolution, OrganizationDescriptor

def resolution(conflict: Conflict, strategy: ConflictStrategyType | str, text: str, **metadata: Any) -> ConflictResolution: ...
def descriptors(conflict: Conflict, context: Mapping[str, Any]) -> tuple[OrganizationDescriptor, OrganizationDescriptor]: ...
def winner_by(conflict: Conflict, context: Mapping[str, Any], score: Callable[[OrganizationDescriptor], float], largest: bool) -> str: ...

__all__ = ['resolution', 'descriptors', 'winner_by']
