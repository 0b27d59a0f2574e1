"""The swarm's in-memory security manager: grants, resource patterns, strict mode and the audit log."""
from quarlo.swarm.security.in_memory import InMemorySecurityManager as InMemorySecurityManager

__all__ = ['InMemorySecurityManager']
