"""The built-in conflict resolution strategies."""
from quarlo.swarm.conflict.strategies.priority import PriorityStrategy as PriorityStrategy
from quarlo.swarm.conflict.strategies.capability import CapabilityStrategy as CapabilityStrategy
from quarlo.swarm.conflict.strategies.human import HumanStrategy as HumanStrategy
from quarlo.swarm.conflict.strategies.policy import PolicyStrategy as PolicyStrategy
from quarlo.swarm.conflict.strategies.confidence import ConfidenceStrategy as ConfidenceStrategy
from quarlo.swarm.conflict.strategies.voting import VotingStrategy as VotingStrategy
from quarlo.swarm.conflict.strategies.mediation import MediationStrategy as MediationStrategy

__all__ = ['PriorityStrategy', 'CapabilityStrategy', 'HumanStrategy', 'PolicyStrategy', 'ConfidenceStrategy', 'VotingStrategy', 'MediationStrategy']
