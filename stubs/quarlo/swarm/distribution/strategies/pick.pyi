from collections.abc import Callable

from quarlo.swarm.types.models import OrganizationDescriptor

def pick(candidates: list[OrganizationDescriptor], score: Callable[[OrganizationDescriptor], float], largest: bool = False) -> OrganizationDescriptor: ...

__all__ = ['pick']
