from typing import Any, Optional

from quarlo.swarm.types.models import OrganizationDescriptor, Task

class ConfidenceStrategy:
    def __init__(self) -> None: ...
    @property
    def name(self) -> str: ...
    async def select(self, task: Task, candidates: list[OrganizationDescriptor]) -> OrganizationDescriptor: ...

__all__ = ['ConfidenceStrategy']
