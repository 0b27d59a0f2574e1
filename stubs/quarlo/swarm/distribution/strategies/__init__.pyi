"""The task distribution strategies: how one organization is chosen among eligible candidates."""
from quarlo.swarm.distribution.strategies.capability import CapabilityStrategy as CapabilityStrategy
from quarlo.swarm.distribution.strategies.cost import CostStrategy as CostStrategy
from quarlo.swarm.distribution.strategies.priority import PriorityStrategy as PriorityStrategy
from quarlo.swarm.distribution.strategies.latency import LatencyStrategy as LatencyStrategy
from quarlo.swarm.distribution.strategies.load import LoadStrategy as LoadStrategy
from quarlo.swarm.distribution.strategies.availability import AvailabilityStrategy as AvailabilityStrategy
from quarlo.swarm.distribution.strategies.confidence import ConfidenceStrategy as ConfidenceStrategy
from quarlo.swarm.distribution.strategies.round_robin import RoundRobinStrategy as RoundRobinStrategy
from quarlo.swarm.distribution.strategies.random import RandomStrategy as RandomStrategy

__all__ = ['CapabilityStrategy', 'CostStrategy', 'PriorityStrategy', 'LatencyStrategy', 'LoadStrategy', 'AvailabilityStrategy', 'ConfidenceStrategy', 'RoundRobinStrategy', 'RandomStrategy']
