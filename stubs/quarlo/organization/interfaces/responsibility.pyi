"""The ResponsibilityManager interface of the organization."""
import abc
from typing import Optional

from quarlo.organization.types.models import Responsibility, ResponsibilityConflict

class ResponsibilityManager(abc.ABC):
    """Records responsibilities, finds owners and conflicts, records resolutions."""
    @abc.abstractmethod
    async def assign(self, responsibility: Responsibility) -> None:
        """Records the responsibility under its responsibility_id."""
    @abc.abstractmethod
    async def revoke(self, responsibility_id: str) -> None:
        """Withdraws the responsibility."""
    @abc.abstractmethod
    async def get_responsibilities(self, agent_id: str) -> list[Responsibility]:
        """The agent's responsibilities; an empty list when none."""
    @abc.abstractmethod
    async def find_owner(self, capability: str) -> Optional[Responsibility]:
        """The ownership responsibility covering the capability, or None."""
    @abc.abstractmethod
    async def detect_conflicts(self) -> list[ResponsibilityConflict]:
        """The conflicts among the recorded responsibilities."""
    @abc.abstractmethod
    async def resolve_conflict(self, conflict_id: str, resolution: str) -> None:
        """Records the resolution on the conflict."""
