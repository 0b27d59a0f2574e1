"""The organization's in-memory context manager."""
from quarlo.organization.context.in_memory import InMemoryOrganizationContextManager as InMemoryOrganizationContextManager

__all__ = ['InMemoryOrganizationContextManager']
