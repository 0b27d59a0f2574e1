from quarlo.organization.security.in_memory import InMemoryOrganizationSecurityManager as InMemoryOrganizationSecurityManager

__all__ = ['InMemoryOrganizationSecurityManager']
