from quarlo.swarm.session.in_memory import InMemorySessionManager as InMemorySessionManager

__all__ = ['InMemorySessionManager']
