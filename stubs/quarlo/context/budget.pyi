"""The context budget: a token budget shared among the sources of a context."""
from typing import ClassVar

from quarlo.context.base import AIContext

__all__ = ["ContextBudget"]

def _estimate_tokens(text: str) -> int: ...

class ContextBudget:
    """A total token budget with a share per source (DEFAULT_ALLOCATION: memory 0.4, knowledge 0.25, tools 0.15, conversation 0.15, user_input 0.05). It reports; it never trims a context. total_budget is kept as given, not validated (NaN aside)."""
    DEFAULT_ALLOCATION: ClassVar[dict[str, float]]
    _total: int
    _allocation: dict[str, float]
    def __init__(self, total_budget: int = 4000) -> None: ...
    @property
    def total_budget(self) -> int:
        """The whole budget in tokens, fixed at construction."""
    def get_budget(self, source: str) -> int:
        """int(total * share) for `source`; the share 0.1 for a source the table lacks."""
    def set_allocation(self, allocation: dict[str, float]) -> None:
        """Makes `allocation` (kept as the very dictionary given) the share table in force."""
    def check(self, context: AIContext) -> dict[str, dict[str, int | bool]]:
        """The usage report of an AIContext: "memory", "user_input" and "total", each with "tokens", "budget" and "ok"."""
