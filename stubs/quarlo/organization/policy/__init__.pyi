from quarlo.organization.policy.in_memory import InMemoryOrganizationPolicyManager as InMemoryOrganizationPolicyManager

__all__ = ['InMemoryOrganizationPolicyManager']
