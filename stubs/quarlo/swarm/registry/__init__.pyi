from quarlo.swarm.registry.in_memory import InMemoryAgentOrganizationRegistry as InMemoryAgentOrganizationRegistry

__all__ = ['InMemoryAgentOrganizationRegistry']
