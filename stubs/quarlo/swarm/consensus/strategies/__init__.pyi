"""The built-in consensus strategies."""
from quarlo.swarm.consensus.strategies.majority_vote import MajorityVoteStrategy as MajorityVoteStrategy
from quarlo.swarm.consensus.strategies.weighted_vote import WeightedVoteStrategy as WeightedVoteStrategy
from quarlo.swarm.consensus.strategies.confidence import ConfidenceStrategy as ConfidenceStrategy
from quarlo.swarm.consensus.strategies.leader import LeaderStrategy as LeaderStrategy
from quarlo.swarm.consensus.strategies.rule import RuleStrategy as RuleStrategy
from quarlo.swarm.consensus.strategies.human import HumanStrategy as HumanStrategy
from quarlo.swarm.consensus.strategies.timeout import TimeoutStrategy as TimeoutStrategy

__all__ = ['MajorityVoteStrategy', 'WeightedVoteStrategy', 'ConfidenceStrategy', 'LeaderStrategy', 'RuleStrategy', 'HumanStrategy', 'TimeoutStrategy']
