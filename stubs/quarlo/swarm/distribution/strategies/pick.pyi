"""pick: the candidate with the smallest (or largest) score, ties to the smallest organization_id."""
from collections.abc import Callable

from quarlo.swarm.types.models import OrganizationDescriptor

def pick(candidates: list[OrganizationDescriptor], score: Callable[[OrganizationDescriptor], float], largest: bool = False) -> OrganizationDescriptor:
    """The candidate with the smallest score (the largest with largest=True); a tie goes to the smallest organization_id, then to the earlier candidate. score is called once per candidate."""

__all__ = ['pick']
