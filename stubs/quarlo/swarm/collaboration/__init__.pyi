from quarlo.swarm.collaboration.in_memory import InMemoryCollaborationEngine as InMemoryCollaborationEngine

__all__ = ['InMemoryCollaborationEngine']
