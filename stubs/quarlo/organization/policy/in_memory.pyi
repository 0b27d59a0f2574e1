"""InMemoryOrganizationPolicyManager: the organization's in-process policy manager."""
from typing import Any, Optional

from quarlo.organization.types.models import OrganizationPolicies, PolicyRule

class InMemoryOrganizationPolicyManager:
    """Holds the organization's policies record and an index of added rules; evaluate consults the enabled rules of one type, lowest priority first: the first whose condition holds decides (only the exact "deny" refuses; any other action allows), and when none holds the answer is allow. Only rules given to add_rule are evaluated: the rules listed in default_policies or in update_policies' record are held and handed out by get_policies, never evaluated. The organization manager holds one and hands it out, but no manager operation (delegate, route) consults it: evaluate answers when the application asks."""
    def __init__(self, default_policies: Optional[OrganizationPolicies] = None) -> None: ...
    @property
    def _policies(self) -> OrganizationPolicies: ...
    @property
    def _all_rules(self) -> dict[str, PolicyRule]: ...
    async def get_policies(self) -> OrganizationPolicies:
        """The held policies record itself."""
    async def update_policies(self, policies: OrganizationPolicies) -> None:
        """Holds `policies` from now on and hands it out through get_policies; the rule index is unchanged, and the record's rules are never evaluated (add them with add_rule)."""
    async def add_rule(self, rule: PolicyRule) -> None:
        """Checks the rule's condition (PolicyError when it does not parse) and indexes the rule under its rule_id, replacing one stored there in its place; evaluate consults it from then on. The condition is one field path, one operator, the rest as the right-hand side: `a == 1 and b == 2` parses (as a compared with the text "1 and b == 2") and never holds, and only the action "deny", exactly, refuses ("Deny" allows)."""
    async def remove_rule(self, rule_id: str) -> None:
        """Removes the rule indexed under rule_id; an unknown id is ignored."""
    async def evaluate(self, rule_type: str, context: dict[str, Any]) -> bool:
        """True when the enabled rules of rule_type allow what context describes. Conditions compare typed values with == and != (42 is not "42") and floats with the ordering operators, so whole numbers past 2**53 compare approximately, and one beyond a float's range raises PolicyError naming the rule and the field (see PolicyRule)."""
