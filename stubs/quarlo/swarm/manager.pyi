"""SwarmManager: the abstract facade through which an application drives a swarm."""
import abc
from typing import Optional

from quarlo.swarm.types.models import SwarmRequest, SwarmResult

class SwarmManager(abc.ABC):
    """The swarm facade: collaboration, task distribution, consensus, conflict resolution and a summary query, each addressed to one tenant namespace (tenant=None: the shared default one), plus a health check."""
    @abc.abstractmethod
    async def collaborate(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult:
        """Runs a collaboration of several organizations on one task."""
    @abc.abstractmethod
    async def distribute(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult:
        """Hands the request's task to one eligible organization."""
    @abc.abstractmethod
    async def reach_consensus(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult:
        """Opens a proposal, casts the request's votes and reports the decision."""
    @abc.abstractmethod
    async def resolve_conflict(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult:
        """Settles one registered conflict with a named strategy."""
    @abc.abstractmethod
    async def query(self, request: SwarmRequest, *, tenant: Optional[str] = None) -> SwarmResult:
        """Counts the namespace's organizations, sessions and conflicts."""
    @abc.abstractmethod
    async def health_check(self) -> bool:
        """Whether the swarm has an engine configured."""

__all__ = ['SwarmManager']
