"""The swarm's in-memory collaboration session manager."""
from quarlo.swarm.session.in_memory import InMemorySessionManager as InMemorySessionManager

__all__ = ['InMemorySessionManager']
