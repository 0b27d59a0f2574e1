"""The swarm's extension interfaces and the registry that keeps extensions by name."""
from quarlo.swarm.extensions.registry import OrganizationExtensionRegistry as OrganizationExtensionRegistry
from quarlo.swarm.extensions.interfaces import CollaborationStrategyExtension as CollaborationStrategyExtension, DistributionStrategyExtension as DistributionStrategyExtension, ConsensusStrategyExtension as ConsensusStrategyExtension, ConflictStrategyExtension as ConflictStrategyExtension, CommunicationProtocolExtension as CommunicationProtocolExtension, PolicyExtension as PolicyExtension

__all__ = ['OrganizationExtensionRegistry', 'CollaborationStrategyExtension', 'DistributionStrategyExtension', 'ConsensusStrategyExtension', 'ConflictStrategyExtension', 'CommunicationProtocolExtension', 'PolicyExtension']
