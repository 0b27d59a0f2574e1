import enum

class MessageType(enum.StrEnum):
    DIRECT = 'direct'
    BROADCAST = 'broadcast'
    MULTICAST = 'multicast'
    PUBSUB = 'pubsub'
    EVENT = 'event'
    REQUEST_RESPONSE = 'request_response'
    STREAMING = 'streaming'

class MessageStatus(enum.StrEnum):
    PENDING = 'pending'
    SENT = 'sent'
    DELIVERED = 'delivered'
    READ = 'read'
    FAILED = 'failed'
    EXPIRED = 'expired'

class CollaborationStrategyType(enum.StrEnum):
    PEER_TO_PEER = 'peer_to_peer'
    HUB_AND_SPOKE = 'hub_and_spoke'
    HIERARCHICAL = 'hierarchical'
    FEDERATED = 'federated'
    MARKETPLACE = 'marketplace'
    BLACKBOARD = 'blackboard'
    SWARM = 'swarm'

class DistributionStrategyType(enum.StrEnum):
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
    MAJORITY_VOTE = 'majority_vote'
    WEIGHTED_VOTE = 'weighted_vote'
    CONFIDENCE = 'confidence'
    LEADER = 'leader'
    RULE = 'rule'
    HUMAN = 'human'
    TIMEOUT = 'timeout'

class ConflictStrategyType(enum.StrEnum):
    PRIORITY = 'priority'
    CAPABILITY = 'capability'
    HUMAN = 'human'
    POLICY = 'policy'
    CONFIDENCE = 'confidence'
    VOTING = 'voting'
    MEDIATION = 'mediation'

class SessionStatus(enum.StrEnum):
    ACTIVE = 'active'
    PAUSED = 'paused'
    COMPLETED = 'completed'
    FAILED = 'failed'
    EXPIRED = 'expired'

class OrganizationStatus(enum.StrEnum):
    ACTIVE = 'active'
    INACTIVE = 'inactive'
    DEGRADED = 'degraded'
    ERROR = 'error'

class TaskStatus(enum.StrEnum):
    PENDING = 'pending'
    ASSIGNED = 'assigned'
    IN_PROGRESS = 'in_progress'
    COMPLETED = 'completed'
    FAILED = 'failed'
    CANCELLED = 'cancelled'

__all__ = ['MessageType', 'MessageStatus', 'CollaborationStrategyType', 'DistributionStrategyType', 'ConsensusStrategyType', 'ConflictStrategyType', 'SessionStatus', 'OrganizationStatus', 'TaskStatus']
