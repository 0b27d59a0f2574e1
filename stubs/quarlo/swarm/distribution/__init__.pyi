"""The swarm's in-memory task distributor."""
from quarlo.swarm.distribution.in_memory import InMemoryTaskDistributor as InMemoryTaskDistributor

__all__ = ['InMemoryTaskDistributor']
