"""InMemoryPolicyManager: the swarm's policy rules per tenant namespace, in process memory."""
from typing import Any, Mapping, Optional

from quarlo.swarm.interfaces.policy import PolicyManager
from quarlo.swarm.types.models import PolicyRule

class InMemoryPolicyManager(PolicyManager):
    """The swarm's policy rules, the callers' own PolicyRule records filed per tenant namespace under their rule_id in insertion order. evaluate consults the enabled rules of one type, lowest priority number first (ties in insertion order): the first whose condition holds decides, "deny" refusing and any other action allowing; when none holds the answer is allow. No operation suspends."""
    def __init__(self) -> None: ...
    async def get_policies(self, *, tenant: Optional[str] = None) -> list[PolicyRule]:
        """A new list of the namespace's rules in insertion order."""
    async def evaluate(self, rule_type: str, context: Mapping[str, Any], *, tenant: Optional[str] = None) -> bool:
        """True when the namespace's enabled rules of rule_type allow what context describes, False when the deciding rule's action is "deny". The context is not changed. Conditions compare typed values with == and != (42 is not "42") and floats with the ordering operators, so whole numbers past 2**53 compare approximately, and one beyond a float's range raises PolicyError naming the rule and the field (see PolicyRule)."""
    async def add_rule(self, rule: PolicyRule, *, tenant: Optional[str] = None) -> None:
        """Checks the rule's condition (PolicyError when it does not parse), then files the rule itself under its rule_id, replacing one filed there in its place. The condition is one field path, one operator, the rest as the right-hand side: `a == 1 and b == 2` parses (as a compared with the text "1 and b == 2") and never holds, and only the action "deny", exactly, refuses ("Deny" allows)."""
    async def remove_rule(self, rule_id: str, *, tenant: Optional[str] = None) -> None:
        """Removes the rule filed under rule_id; an unknown id does nothing."""
    def namespaces(self) -> list[str]:
        """The namespaces that hold at least one rule, in the order they were first written."""
    def _bucket(self, tenant: Optional[str]) -> dict[str, PolicyRule]: ...
    def _read(self, tenant: Optional[str]) -> dict[str, PolicyRule]: ...
    @property
    def _rules(self) -> dict[str, dict[str, PolicyRule]]: ...

__all__ = ['InMemoryPolicyManager']
