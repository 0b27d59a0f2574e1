"""InMemoryOrganizationPolicyManager: the organization's in-process policy manager."""
from typing import Any, Optional

from quarlo.organization.types.models import OrganizationPolicies, PolicyRule

class InMemoryOrganizationPolicyManager:
    """Holds the organization's policies record and an index of added rules; evaluate consults the enabled rules of one type, lowest priority first: the first whose condition holds decides ("deny" refuses), and when none holds the answer is allow."""
    def __init__(self, default_policies: Optional[OrganizationPolicies] = None) -> None: ...
    @property
    def _policies(self) -> OrganizationPolicies: ...
    @property
    def _all_rules(self) -> dict[str, PolicyRule]: ...
    async def get_policies(self) -> OrganizationPolicies:
        """The held policies record itself."""
    async def update_policies(self, policies: OrganizationPolicies) -> None:
        """Holds `policies` from now on; the rule index is unchanged."""
    async def add_rule(self, rule: PolicyRule) -> None:
        """Checks the rule's condition (PolicyError when it does not parse) and indexes the rule under its rule_id, replacing one stored there in its place."""
    async def remove_rule(self, rule_id: str) -> None:
        """Removes the rule indexed under rule_id; an unknown id is ignored."""
    async def evaluate(self, rule_type: str, context: dict[str, Any]) -> bool:
        """True when the enabled rules of rule_type allow what context describes."""
