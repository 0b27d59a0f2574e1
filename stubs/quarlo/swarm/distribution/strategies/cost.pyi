"""CostStrategy: a task distribution strategy."""
from typing import Any, Optional

from quarlo.swarm.types.models import OrganizationDescriptor, Task

class CostStrategy:
    """Chooses the candidate with the lowest cost_per_request."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def select(self, task: Task, candidates: list[OrganizationDescriptor]) -> OrganizationDescriptor:
        """One of `candidates`, itself: the organization for the task."""

__all__ = ['CostStrategy']
