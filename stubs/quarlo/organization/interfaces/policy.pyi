"""The OrganizationPolicyManager interface of the organization."""
import abc
from typing import Any

from quarlo.organization.types.models import OrganizationPolicies, PolicyRule

class OrganizationPolicyManager(abc.ABC):
    """Holds the organization's policies and rules and answers whether something is allowed."""
    @abc.abstractmethod
    async def get_policies(self) -> OrganizationPolicies:
        """The organization's policy record."""
    @abc.abstractmethod
    async def update_policies(self, policies: OrganizationPolicies) -> None:
        """Replaces the policy record."""
    @abc.abstractmethod
    async def add_rule(self, rule: PolicyRule) -> None:
        """Adds a rule that evaluate consults."""
    @abc.abstractmethod
    async def remove_rule(self, rule_id: str) -> None:
        """Takes the rule with that id out of the rules evaluate consults."""
    @abc.abstractmethod
    async def evaluate(self, rule_type: str, context: dict[str, Any]) -> bool:
        """True when the rules of that type allow what context describes."""
