"""The organization's in-memory policy manager."""
from quarlo.organization.policy.in_memory import InMemoryOrganizationPolicyManager as InMemoryOrganizationPolicyManager

__all__ = ['InMemoryOrganizationPolicyManager']
