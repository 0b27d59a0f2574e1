"""InMemorySessionManager: the swarm's collaboration sessions per tenant namespace, in process memory."""
import logging
from typing import Any, Callable, Optional

from quarlo.swarm.interfaces.session import SessionManager
from quarlo.swarm.types.enums import SessionStatus
from quarlo.swarm.types.models import CollaborationSession

logger: logging.Logger
_TERMINAL: frozenset[SessionStatus]

class InMemorySessionManager(SessionManager):
    """Collaboration sessions per tenant namespace, held by reference: create files the caller's own session object, and get / list_sessions hand the filed objects out. create, get and list_sessions first mark the namespace's live sessions older than session_timeout (seconds on `clock`, the host's monotonic clock by default; None, 0 or negative: never; NaN is refused with ValueError) as expired. max_sessions is a soft cap: a create over it removes terminal sessions, oldest first, and never a live one (a warning, once per namespace, reports a namespace left over the cap). max_namespaces caps the named namespaces (SwarmCapacityError beyond; the default one is exempt). No operation suspends."""
    def __init__(self, max_sessions: Optional[int] = None, session_timeout: Optional[float] = None,
                 clock: Optional[Callable[[], float]] = None, max_namespaces: Optional[int] = None) -> None: ...
    async def create(self, session: CollaborationSession, *, tenant: Optional[str] = None) -> None:
        """Files the session object itself under its session_id (replacing one filed there, in its place) and starts its timeout; then removes terminal sessions while the namespace is over max_sessions."""
    async def get(self, session_id: str, *, tenant: Optional[str] = None) -> Optional[CollaborationSession]:
        """The filed session object, or None."""
    async def close(self, session_id: str, *, tenant: Optional[str] = None) -> None:
        """Marks the filed session completed, whatever its status; an unknown id does nothing."""
    async def list_sessions(self, status: Optional[str] = None, *,
                            tenant: Optional[str] = None) -> list[CollaborationSession]:
        """A new list of the namespace's session objects in filing order, those whose status value equals `status` when given."""
    def namespaces(self) -> dict[str, dict[str, CollaborationSession]]:
        """A new map of every namespace to a new map of its session ids to the session objects."""
    @property
    def _max_sessions(self) -> Optional[int]: ...
    @property
    def _session_timeout(self) -> Optional[float]: ...
    @property
    def _max_namespaces(self) -> Optional[int]: ...
    @property
    def _clock(self) -> Callable[[], float]: ...
    @property
    def _buckets(self) -> dict[str, dict[str, CollaborationSession]]: ...
    @property
    def _touched(self) -> dict[str, dict[str, float]]: ...
    @property
    def _over_capacity_warned(self) -> set[str]: ...

__all__ = ['InMemorySessionManager']
