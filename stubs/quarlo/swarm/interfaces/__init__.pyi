"""The abstract interfaces of the swarm's components."""
from quarlo.swarm.interfaces.registry import AgentOrganizationRegistry as AgentOrganizationRegistry
from quarlo.swarm.interfaces.communication import CommunicationRuntime as CommunicationRuntime
from quarlo.swarm.interfaces.collaboration import CollaborationEngine as CollaborationEngine
from quarlo.swarm.interfaces.distribution import TaskDistributor as TaskDistributor
from quarlo.swarm.interfaces.consensus import ConsensusEngine as ConsensusEngine
from quarlo.swarm.interfaces.conflict import ConflictResolver as ConflictResolver
from quarlo.swarm.interfaces.session import SessionManager as SessionManager
from quarlo.swarm.interfaces.policy import PolicyManager as PolicyManager
from quarlo.swarm.interfaces.security import SecurityManager as SecurityManager

__all__ = ['AgentOrganizationRegistry', 'CommunicationRuntime', 'CollaborationEngine', 'TaskDistributor', 'ConsensusEngine', 'ConflictResolver', 'SessionManager', 'PolicyManager', 'SecurityManager']
