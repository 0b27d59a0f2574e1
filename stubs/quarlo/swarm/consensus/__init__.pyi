"""Swarm consensus: the in-memory consensus engine."""
from quarlo.swarm.consensus.in_memory import InMemoryConsensusEngine as InMemoryConsensusEngine

__all__ = ['InMemoryConsensusEngine']
