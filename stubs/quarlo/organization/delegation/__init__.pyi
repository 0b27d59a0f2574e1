"""The organization's in-memory delegation engine."""
from quarlo.organization.delegation.in_memory import InMemoryDelegationEngine as InMemoryDelegationEngine

__all__ = ['InMemoryDelegationEngine']
