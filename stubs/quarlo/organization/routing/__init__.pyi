"""The organization's in-memory capability router."""
from quarlo.organization.routing.in_memory import InMemoryCapabilityRouter as InMemoryCapabilityRouter

__all__ = ['InMemoryCapabilityRouter']
