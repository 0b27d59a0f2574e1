"""Swarm collaboration: InMemoryCollaborationEngine runs a task over participants under a strategy."""
from quarlo.swarm.collaboration.in_memory import InMemoryCollaborationEngine as InMemoryCollaborationEngine

__all__ = ['InMemoryCollaborationEngine']
