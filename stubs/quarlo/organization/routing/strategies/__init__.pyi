"""The capability router's score strategies; larger scores are better."""
from quarlo.organization.routing.strategies.capability_match import CapabilityMatchStrategy as CapabilityMatchStrategy
from quarlo.organization.routing.strategies.composite import CompositeRoutingStrategy as CompositeRoutingStrategy
from quarlo.organization.routing.strategies.cost import CostStrategy as CostStrategy
from quarlo.organization.routing.strategies.health import HealthStrategy as HealthStrategy
from quarlo.organization.routing.strategies.latency import LatencyStrategy as LatencyStrategy
from quarlo.organization.routing.strategies.priority import PriorityStrategy as PriorityStrategy

__all__ = ['CapabilityMatchStrategy', 'CompositeRoutingStrategy', 'CostStrategy', 'HealthStrategy', 'LatencyStrategy', 'PriorityStrategy']
