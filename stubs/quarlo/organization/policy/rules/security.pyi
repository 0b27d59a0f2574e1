"""SecurityRule: the "security" single-rule evaluator."""
from typing import Any

from quarlo.organization.types.models import PolicyRule

class SecurityRule:
    """Reports whether a policy rule is in force (its enabled flag); named "security"."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The evaluator's fixed name."""
    def evaluate(self, rule: PolicyRule, context: dict[str, Any]) -> bool:
        """Whether the rule is in force: its `enabled` value, unchanged; the context is not read."""
