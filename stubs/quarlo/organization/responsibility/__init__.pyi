"""The organization's in-memory responsibility manager."""
from quarlo.organization.responsibility.in_memory import InMemoryResponsibilityManager as InMemoryResponsibilityManager

__all__ = ['InMemoryResponsibilityManager']
