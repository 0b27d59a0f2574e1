"""The organization's in-memory security manager."""
from quarlo.organization.security.in_memory import InMemoryOrganizationSecurityManager as InMemoryOrganizationSecurityManager

__all__ = ['InMemoryOrganizationSecurityManager']
