"""Multi-organization swarms: vocabulary, errors, records, configuration, extensions and telemetry names."""
from quarlo.swarm.types.enums import CollaborationStrategyType as CollaborationStrategyType, ConflictStrategyType as ConflictStrategyType, ConsensusStrategyType as ConsensusStrategyType, DistributionStrategyType as DistributionStrategyType, MessageStatus as MessageStatus, MessageType as MessageType, OrganizationStatus as OrganizationStatus, SessionStatus as SessionStatus, TaskStatus as TaskStatus
from quarlo.swarm.types.errors import CollaborationError as CollaborationError, CommunicationError as CommunicationError, ConflictResolutionError as ConflictResolutionError, ConsensusError as ConsensusError, DistributionError as DistributionError, SwarmCapacityError as SwarmCapacityError, SwarmError as SwarmError, OrganizationNotFoundError as OrganizationNotFoundError, SecurityViolationError as SecurityViolationError, SessionNotFoundError as SessionNotFoundError
from quarlo.swarm.types.models import CollaborationRequest as CollaborationRequest, CollaborationResult as CollaborationResult, CollaborationSession as CollaborationSession, Conflict as Conflict, ConflictResolution as ConflictResolution, Message as Message, MessageEnvelope as MessageEnvelope, SwarmRequest as SwarmRequest, SwarmResult as SwarmResult, OrganizationDescriptor as OrganizationDescriptor, PolicyRule as PolicyRule, Proposal as Proposal, SecurityContext as SecurityContext, Task as Task, TaskAssignment as TaskAssignment, Vote as Vote
from quarlo.swarm.collaboration.in_memory import InMemoryCollaborationEngine as InMemoryCollaborationEngine
from quarlo.swarm.communication.in_memory import InMemoryCommunicationRuntime as InMemoryCommunicationRuntime
from quarlo.swarm.communication.queue_impl import InMemoryMessageQueue as InMemoryMessageQueue
from quarlo.swarm.consensus.in_memory import InMemoryConsensusEngine as InMemoryConsensusEngine
from quarlo.swarm.conflict.in_memory import InMemoryConflictResolver as InMemoryConflictResolver
from quarlo.swarm.distribution.in_memory import InMemoryTaskDistributor as InMemoryTaskDistributor
from quarlo.swarm.session.in_memory import InMemorySessionManager as InMemorySessionManager
from quarlo.swarm.policy.in_memory import InMemoryPolicyManager as InMemoryPolicyManager
from quarlo.swarm.security.in_memory import InMemorySecurityManager as InMemorySecurityManager
from quarlo.swarm.registry.in_memory import InMemoryAgentOrganizationRegistry as InMemoryAgentOrganizationRegistry
from quarlo.swarm.extensions.registry import OrganizationExtensionRegistry as OrganizationExtensionRegistry
from quarlo.swarm.manager import SwarmManager as SwarmManager
from quarlo.swarm.manager_impl import InMemorySwarmManager as InMemorySwarmManager
from quarlo.swarm.config import SwarmConfig as SwarmConfig
from quarlo.swarm.observability.tracing import SwarmTracing as SwarmTracing
from quarlo.swarm.observability.events import SWARM_EVENTS as SWARM_EVENTS
from quarlo.swarm.observability.metrics import SWARM_METRICS as SWARM_METRICS
from quarlo.swarm.extensions.interfaces import CollaborationStrategyExtension as CollaborationStrategyExtension, CommunicationProtocolExtension as CommunicationProtocolExtension, ConflictStrategyExtension as ConflictStrategyExtension, ConsensusStrategyExtension as ConsensusStrategyExtension, DistributionStrategyExtension as DistributionStrategyExtension, PolicyExtension as PolicyExtension

__all__ = ['CollaborationStrategyType', 'ConflictStrategyType', 'ConsensusStrategyType', 'DistributionStrategyType', 'MessageStatus', 'MessageType', 'OrganizationStatus', 'SessionStatus', 'TaskStatus', 'CollaborationError', 'CommunicationError', 'ConflictResolutionError', 'ConsensusError', 'DistributionError', 'SwarmCapacityError', 'SwarmError', 'OrganizationNotFoundError', 'SecurityViolationError', 'SessionNotFoundError', 'CollaborationRequest', 'CollaborationResult', 'CollaborationSession', 'Conflict', 'ConflictResolution', 'Message', 'MessageEnvelope', 'SwarmRequest', 'SwarmResult', 'OrganizationDescriptor', 'PolicyRule', 'Proposal', 'SecurityContext', 'Task', 'TaskAssignment', 'Vote', 'InMemoryCollaborationEngine', 'InMemoryCommunicationRuntime', 'InMemoryMessageQueue', 'InMemoryConsensusEngine', 'InMemoryConflictResolver', 'InMemoryTaskDistributor', 'InMemorySessionManager', 'InMemoryPolicyManager', 'InMemorySecurityManager', 'InMemoryAgentOrganizationRegistry', 'OrganizationExtensionRegistry', 'SwarmManager', 'InMemorySwarmManager', 'SwarmConfig', 'SwarmTracing', 'SWARM_EVENTS', 'SWARM_METRICS', 'CollaborationStrategyExtension', 'CommunicationProtocolExtension', 'ConflictStrategyExtension', 'ConsensusStrategyExtension', 'DistributionStrategyExtension', 'PolicyExtension']
