"""TeamRule: the "team" single-rule evaluator."""
from typing import Any

from quarlo.organization.types.models import PolicyRule

class TeamRule:
    """Reports whether a policy rule is in force (its enabled flag); named "team"."""
    def __init__(self) -> None: ...
    @property
    def name(self) -> str:
        """The evaluator's fixed name."""
    def evaluate(self, rule: PolicyRule, context: dict[str, Any]) -> bool:
        """Whether the rule is in force: its `enabled` value, unchanged; the context is not read."""
