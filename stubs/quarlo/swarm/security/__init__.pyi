from quarlo.swarm.security.in_memory import InMemorySecurityManager as InMemorySecurityManager

__all__ = ['InMemorySecurityManager']
