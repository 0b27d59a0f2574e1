"""CapabilityStrategy: a task distribution strategy."""
from typing import Any, Optional

from quarlo.swarm.types.models import OrganizationDescriptor, Task

class CapabilityStrategy:
    """Chooses the candidate sharing the most distinct required capabilities with the task."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def select(self, task: Task, candidates: list[OrganizationDescriptor]) -> OrganizationDescriptor:
        """One of `candidates`, itself: the organization for the task."""

__all__ = ['CapabilityStrategy']
