"""The conflict strategies' shared helpers: resolution, descriptors and winner_by."""
from typing import Any, Callable, Mapping

from quarlo.swarm.types.enums import ConflictStrategyType
from quarlo.swarm.types.models import Conflict, ConflictResolution, OrganizationDescriptor

def resolution(conflict: Conflict, strategy: ConflictStrategyType | str, text: str, **metadata: Any) -> ConflictResolution:
    """A new ConflictResolution: a fresh resolution id, the conflict's id, the ConflictStrategyType of `strategy` (ValueError outside it), `text`, and the given metadata entries in a map of its own."""
def descriptors(conflict: Conflict, context: Mapping[str, Any]) -> tuple[OrganizationDescriptor, OrganizationDescriptor]:
    """The context's "org_a" and "org_b" descriptors; ConflictResolutionError when either is missing or None."""
def winner_by(conflict: Conflict, context: Mapping[str, Any], score: Callable[[OrganizationDescriptor], float], largest: bool) -> str:
    """The organization_id of the party with the smaller (sign * score(descriptor), organization_id), sign -1.0 when `largest` is true; org_a on a full tie. score runs once per party, org_a first."""

__all__ = ['resolution', 'descriptors', 'winner_by']
