"""RoundRobinStrategy: a task distribution strategy."""
from typing import Any, Optional

from quarlo.swarm.types.models import OrganizationDescriptor, Task

class RoundRobinStrategy:
    """Rotates through the candidates in organization_id order, one rotation per set of candidate ids."""
    def __init__(self) -> None: ...
    @property
    def _cursor(self) -> dict[tuple[str, ...], int]: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def select(self, task: Task, candidates: list[OrganizationDescriptor]) -> OrganizationDescriptor:
        """One of `candidates`, itself: the organization for the task."""

__all__ = ['RoundRobinStrategy']
