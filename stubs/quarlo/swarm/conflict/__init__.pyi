"""Swarm conflicts: the in-memory conflict resolver."""
from quarlo.swarm.conflict.in_memory import InMemoryConflictResolver as InMemoryConflictResolver

__all__ = ['InMemoryConflictResolver']
