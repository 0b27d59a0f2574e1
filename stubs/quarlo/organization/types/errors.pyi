"""The organization's exception family, rooted at OrganizationError."""
from quarlo.errors.base import QuarloError

class OrganizationError(QuarloError):
    """Root of the organization errors; takes the raiser's code."""

class AgentNotFoundError(OrganizationError):
    """No agent is registered under the id."""
    def __init__(self, agent_id: str) -> None: ...

class AgentAlreadyExistsError(OrganizationError):
    """An agent is already registered under the id."""
    def __init__(self, agent_id: str) -> None: ...

class TeamNotFoundError(OrganizationError):
    """No team is filed under the id."""
    def __init__(self, team_id: str) -> None: ...

class ResponsibilityNotFoundError(OrganizationError):
    """No responsibility is recorded under the id."""
    def __init__(self, responsibility_id: str) -> None: ...

class ConflictNotFoundError(OrganizationError):
    """No conflict is recorded under the id."""
    def __init__(self, conflict_id: str) -> None: ...

class RoutingError(OrganizationError):
    """Routing failed; takes the raiser's code."""
class DelegationError(OrganizationError):
    """Delegation failed; takes the raiser's code."""

class SecurityError(OrganizationError):
    """A security check refused; code SECURITY_ERROR."""
    def __init__(self, message: str = ...) -> None: ...

class DelegationPermissionDeniedError(SecurityError):
    """A delegation from one agent to another was refused."""
    def __init__(self, source: str, target: str) -> None: ...

class CapabilityPermissionDeniedError(SecurityError):
    """An agent was refused a capability."""
    def __init__(self, agent_id: str, capability: str) -> None: ...
