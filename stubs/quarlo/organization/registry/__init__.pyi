"""The organization's in-memory agent directory."""
from quarlo.organization.registry.in_memory import InMemoryAgentRegistry as InMemoryAgentRegistry

__all__ = ['InMemoryAgentRegistry']
