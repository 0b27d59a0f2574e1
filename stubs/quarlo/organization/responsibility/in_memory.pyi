"""InMemoryResponsibilityManager: who holds which responsibility, and ownership conflicts."""
from typing import Optional

from quarlo.organization.interfaces.responsibility import ResponsibilityManager
from quarlo.organization.types.models import Responsibility, ResponsibilityConflict

class InMemoryResponsibilityManager(ResponsibilityManager):
    """Responsibilities filed by id; the first ownership responsibility covering a capability owns it, and two ownership responsibilities covering one capability conflict. Stores and hands out the callers' own records; no operation suspends or raises for an unknown id."""
    def __init__(self) -> None: ...
    @property
    def _responsibilities(self) -> dict[str, Responsibility]: ...
    @property
    def _conflicts(self) -> dict[str, ResponsibilityConflict]: ...
    async def assign(self, responsibility: Responsibility) -> None:
        """Files the responsibility under its id, replacing one there in its place."""
    async def revoke(self, responsibility_id: str) -> None:
        """Removes the responsibility; stored conflicts naming it stay."""
    async def get_responsibilities(self, agent_id: str) -> list[Responsibility]:
        """A new list of the agent's responsibilities of any type, in filing order."""
    async def find_owner(self, capability: str) -> Optional[Responsibility]:
        """The first ownership responsibility covering the capability, or None."""
    async def detect_conflicts(self) -> list[ResponsibilityConflict]:
        """One conflict per pair of ownership responsibilities covering a capability, per capability; each conflict id keeps the record first made under it."""
    async def resolve_conflict(self, conflict_id: str, resolution: str) -> None:
        """Sets the stored conflict's resolution; an id never detected does nothing."""
