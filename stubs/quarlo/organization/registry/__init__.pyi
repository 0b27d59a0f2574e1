from quarlo.organization.registry.in_memory import InMemoryAgentRegistry as InMemoryAgentRegistry

__all__ = ['InMemoryAgentRegistry']
