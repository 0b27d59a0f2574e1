"""RandomStrategy: a task distribution strategy."""
from typing import Any, Optional

from quarlo.swarm.types.models import OrganizationDescriptor, Task

class RandomStrategy:
    """Chooses a candidate uniformly at random from its generator."""
    def __init__(self, rng: Optional[Any] = None) -> None: ...
    @property
    def _rng(self) -> Any: ...
    @property
    def name(self) -> str:
        """The strategy's name."""
    async def select(self, task: Task, candidates: list[OrganizationDescriptor]) -> OrganizationDescriptor:
        """One of `candidates`, itself: the organization for the task."""

__all__ = ['RandomStrategy']
