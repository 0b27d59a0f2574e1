"""The swarm's in-memory policy manager."""
from quarlo.swarm.policy.in_memory import InMemoryPolicyManager as InMemoryPolicyManager

__all__ = ['InMemoryPolicyManager']
