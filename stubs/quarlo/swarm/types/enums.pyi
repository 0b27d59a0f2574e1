"""The swarm's string enumerations: members equal, hash and print as their lower-case value."""
import enum

class MessageType(enum.StrEnum):
    """The kind of a swarm message, which selects the protocol that delivers it."""
    DIRECT = 'direct'
    BROADCAST = 'broadcast'
    MULTICAST = 'multicast'
    PUBSUB = 'pubsub'
    EVENT = 'event'
    REQUEST_RESPONSE = 'request_response'
    STREAMING = 'streaming'

class MessageStatus(enum.StrEnum):
    """The delivery state of a swarm message."""
    PENDING = 'pending'
    SENT = 'sent'
    DELIVERED = 'delivered'
    READ = 'read'
    FAILED = 'failed'
    EXPIRED = 'expired'

class CollaborationStrategyType(enum.StrEnum):
    """The ways organizations collaborate on one task."""
    PEER_TO_PEER = 'peer_to_peer'
    HUB_AND_SPOKE = 'hub_and_spoke'
    HIERARCHICAL = 'hierarchical'
    FEDERATED = 'federated'
    MARKETPLACE = 'marketplace'
    BLACKBOARD = 'blackboard'
    SWARM = 'swarm'

class DistributionStrategyType(enum.StrEnum):
    """The rules for choosing the organization that receives a task."""
    CAPABILITY = 'capability'
    COST = 'cost'
    PRIORITY = 'priority'
    LATENCY = 'latency'
    LOAD = 'load'
    AVAILABILITY = 'availability'
    CONFIDENCE = 'confidence'
    ROUND_ROBIN = 'round_robin'
    RANDOM = 'random'

class ConsensusStrategyType(enum.StrEnum):
    """The rules for deciding a proposal from its votes."""
    MAJORITY_VOTE = 'majority_vote'
    WEIGHTED_VOTE = 'weighted_vote'
    CONFIDENCE = 'confidence'
    LEADER = 'leader'
    RULE = 'rule'
    HUMAN = 'human'
    TIMEOUT = 'timeout'

class ConflictStrategyType(enum.StrEnum):
    """The rules for resolving a conflict between two organizations."""
    PRIORITY = 'priority'
    CAPABILITY = 'capability'
    HUMAN = 'human'
    POLICY = 'policy'
    CONFIDENCE = 'confidence'
    VOTING = 'voting'
    MEDIATION = 'mediation'

class SessionStatus(enum.StrEnum):
    """The state of a collaboration session."""
    ACTIVE = 'active'
    PAUSED = 'paused'
    COMPLETED = 'completed'
    FAILED = 'failed'
    EXPIRED = 'expired'

class OrganizationStatus(enum.StrEnum):
    """The state of an organization registered with the swarm."""
    ACTIVE = 'active'
    INACTIVE = 'inactive'
    DEGRADED = 'degraded'
    ERROR = 'error'

class TaskStatus(enum.StrEnum):
    """The state of a swarm task and of its assignment."""
    PENDING = 'pending'
    ASSIGNED = 'assigned'
    IN_PROGRESS = 'in_progress'
    COMPLETED = 'completed'
    FAILED = 'failed'
    CANCELLED = 'cancelled'

__all__ = ['MessageType', 'MessageStatus', 'CollaborationStrategyType', 'DistributionStrategyType', 'ConsensusStrategyType', 'ConflictStrategyType', 'SessionStatus', 'OrganizationStatus', 'TaskStatus']
