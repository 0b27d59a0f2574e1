"""The SessionManager interface: collaboration sessions per tenant."""
import abc
from typing import Any, Optional, Protocol, runtime_checkable

class SessionManager(abc.ABC):
    """The collaboration sessions of each tenant."""
    @abc.abstractmethod
    async def create(self, session: Any, *, tenant: Optional[str] = None) -> Any:
        """Files the session under its session_id."""
    @abc.abstractmethod
    async def get(self, session_id: Any, *, tenant: Optional[str] = None) -> Any:
        """The filed session, or None."""
    @abc.abstractmethod
    async def close(self, session_id: Any, *, tenant: Optional[str] = None) -> Any:
        """Marks the filed session completed."""
    @abc.abstractmethod
    async def list_sessions(self, status: Optional[str] = None, *, tenant: Optional[str] = None) -> Any:
        """The filed sessions, those of the status when given."""
