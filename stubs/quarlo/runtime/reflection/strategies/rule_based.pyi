"""RuleBasedStrategy (of the reflection runtime): analyzers selected by configured rules."""
from typing import Any

from quarlo.runtime.reflection.interfaces.strategy import ReflectionStrategyResult
from quarlo.runtime.reflection.types.enums import ReflectionType
from quarlo.runtime.reflection.types.models import ReflectionContext

class RuleBasedStrategy:
    """Runs, rule by rule, the applicable analyzers a rule selects: a rule is a dict with optional
    "type" (a ReflectionType value the context must have), "analyzer" (an analyzer name) and
    "name" (recorded as metadata "rule_applied", "default" when absent). When no rule selects an
    analyzer, every applicable analyzer runs unmarked."""
    def __init__(self, rules: list[dict[str, str]] | None = None) -> None: ...
    @property
    def name(self) -> str:
        """The strategy's fixed name."""
    @property
    def supported_types(self) -> list[ReflectionType]:
        """Every ReflectionType member in declaration order; a new list on every read."""
    @property
    def _rules(self) -> list[dict[str, str]]: ...
    async def execute(self, context: ReflectionContext, analyzers: list[Any]) -> ReflectionStrategyResult:
        """A ReflectionStrategyResult with metadata {"rules_count": the number of rules}."""

__all__ = ["RuleBasedStrategy"]
