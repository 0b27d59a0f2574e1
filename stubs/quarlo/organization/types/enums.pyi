"""String enumerations of the multi-agent organization: members equal and hash as their text."""
import enum

class AgentStatus(enum.StrEnum):
    """The status of an agent known to the organization."""
    ACTIVE = 'active'
    INACTIVE = 'inactive'
    HEALTHY = 'healthy'
    UNHEALTHY = 'unhealthy'
    DEGRADED = 'degraded'
    UNKNOWN = 'unknown'

class RoutingStrategy(enum.StrEnum):
    """The name of a strategy by which the capability router scores candidates."""
    CAPABILITY_MATCH = 'capability_match'
    PRIORITY = 'priority'
    HEALTH = 'health'
    COST = 'cost'
    LATENCY = 'latency'
    COMPOSITE = 'composite'

class DelegationStrategy(enum.StrEnum):
    """The name of a plan by which the delegation engine carries out a delegation."""
    SINGLE = 'single'
    SEQUENTIAL = 'sequential'
    PARALLEL = 'parallel'
    CONDITIONAL = 'conditional'
    RETRY = 'retry'

class DelegationStatus(enum.StrEnum):
    """The state of a delegation as its result reports it."""
    PENDING = 'pending'
    IN_PROGRESS = 'in_progress'
    COMPLETED = 'completed'
    FAILED = 'failed'
    ESCALATED = 'escalated'
    CANCELLED = 'cancelled'

class ResponsibilityType(enum.StrEnum):
    """The kind of responsibility an agent holds for capabilities."""
    OWNERSHIP = 'ownership'
    CONTRIBUTION = 'contribution'
    REVIEW = 'review'
    APPROVAL = 'approval'
    SUPPORT = 'support'

class ConflictResolution(enum.StrEnum):
    """A way of settling a conflict."""
    PRIORITY = 'priority'
    CAPABILITY = 'capability'
    HUMAN = 'human'
    POLICY = 'policy'
    VOTING = 'voting'
    MEDIATION = 'mediation'

class OrganizationStatus(enum.StrEnum):
    """The status of an organization as a whole."""
    ACTIVE = 'active'
    INACTIVE = 'inactive'
    DEGRADED = 'degraded'
    ERROR = 'error'
