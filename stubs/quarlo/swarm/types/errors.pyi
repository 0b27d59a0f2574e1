"""The swarm's exception family, rooted at SwarmError."""
from typing import Any, Optional

from quarlo.errors.base import QuarloError

class SwarmError(QuarloError):
    """Root of the swarm errors; carries the raiser's message, code and details."""

class OrganizationNotFoundError(SwarmError):
    """No organization is registered under the id."""
    def __init__(self, organization_id: str) -> None: ...

class SessionNotFoundError(SwarmError):
    """No session is open under the id."""
    def __init__(self, session_id: str) -> None: ...

class CommunicationError(SwarmError):
    """Messaging failed; carries the raiser's code."""
class ConsensusError(SwarmError):
    """Consensus failed; carries the raiser's code."""
class ConflictResolutionError(SwarmError):
    """Conflict resolution failed; carries the raiser's code."""
class DistributionError(SwarmError):
    """Task distribution failed; carries the raiser's code."""
class CollaborationError(SwarmError):
    """Collaboration failed; carries the raiser's code."""

class SwarmCapacityError(SwarmError):
    """A swarm limit was reached; code SWARM_CAPACITY_EXCEEDED."""
    def __init__(self, resource: str, limit: int) -> None: ...

class SecurityViolationError(SwarmError):
    """A swarm security check refused; code SECURITY_VIOLATION."""
    def __init__(self, message: str = 'Security violation') -> None: ...
