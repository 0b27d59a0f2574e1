"""The swarm's exception family (the classes of quarlo.swarm.types.errors)."""
from quarlo.swarm.types.errors import CollaborationError as CollaborationError, CommunicationError as CommunicationError, ConflictResolutionError as ConflictResolutionError, ConsensusError as ConsensusError, DistributionError as DistributionError, SwarmCapacityError as SwarmCapacityError, SwarmError as SwarmError, OrganizationNotFoundError as OrganizationNotFoundError, SecurityViolationError as SecurityViolationError, SessionNotFoundError as SessionNotFoundError

__all__ = ['CollaborationError', 'CommunicationError', 'ConflictResolutionError', 'ConsensusError', 'DistributionError', 'SwarmCapacityError', 'SwarmError', 'OrganizationNotFoundError', 'SecurityViolationError', 'SessionNotFoundError']
