from quarlo.swarm.conflict.in_memory import InMemoryConflictResolver as InMemoryConflictResolver

__all__ = ['InMemoryConflictResolver']
