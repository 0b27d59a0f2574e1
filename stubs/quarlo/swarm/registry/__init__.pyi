"""The swarm's in-memory organization registry."""
from quarlo.swarm.registry.in_memory import InMemoryAgentOrganizationRegistry as InMemoryAgentOrganizationRegistry

__all__ = ['InMemoryAgentOrganizationRegistry']
