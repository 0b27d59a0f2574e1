import enum

class AgentStatus(enum.StrEnum):
    ACTIVE = 'active'
    INACTIVE = 'inactive'
    HEALTHY = 'healthy'
    UNHEALTHY = 'unhealthy'
    DEGRADED = 'degraded'
    UNKNOWN = 'unknown'

class RoutingStrategy(enum.StrEnum):
    CAPABILITY_MATCH = 'capability_match'
    PRIORITY = 'priority'
    HEALTH = 'health'
    COST = 'cost'
    LATENCY = 'latency'
    COMPOSITE = 'composite'

class DelegationStrategy(enum.StrEnum):
    SINGLE = 'single'
    SEQUENTIAL = 'sequential'
    PARALLEL = 'parallel'
    CONDITIONAL = 'conditional'
    RETRY = 'retry'

class DelegationStatus(enum.StrEnum):
    PENDING = 'pending'
    IN_PROGRESS = 'in_progress'
    COMPLETED = 'completed'
    FAILED = 'failed'
    ESCALATED = 'escalated'
    CANCELLED = 'cancelled'

class ResponsibilityType(enum.StrEnum):
    OWNERSHIP = 'ownership'
    CONTRIBUTION = 'contribution'
    REVIEW = 'review'
    APPROVAL = 'approval'
    SUPPORT = 'support'

class ConflictResolution(enum.StrEnum):
    PRIORITY = 'priority'
    CAPABILITY = 'capability'
    HUMAN = 'human'
    POLICY = 'policy'
    VOTING = 'voting'
    MEDIATION = 'mediation'

class OrganizationStatus(enum.StrEnum):
    ACTIVE = 'active'
    INACTIVE = 'inactive'
    DEGRADED = 'degraded'
    ERROR = 'error'
