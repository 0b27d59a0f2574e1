"""Memory search planners: by fixed rules, or by a language model with the rule planner as fallback."""
import logging
from typing import Any

from quarlo.memory.plan import MemoryPlan, StrategyType

__all__ = ["LLMPlanner", "MemoryRulePlanner"]

_DEFAULT_TOP_K: int
logger: logging.Logger
_logger: Any

def _bounded_top_k(model_value: Any, caller_ceiling: Any) -> int | None: ...

class MemoryRulePlanner:
    """Builds a MemoryPlan from the search context by fixed rules: no model call, no storage, the question copied as the search text. Context keys: strategy, intent, after, before, within_days, customer_name, customer_id, tenant, types, top_k, budget, min_score, fetch_k, graph_depth; other keys are ignored."""
    def __init__(self, debug: bool = False) -> None: ...
    def plan(self, question: str, context: dict[str, Any] | None = None) -> MemoryPlan:
        """A new MemoryPlan for the question and the context map."""
    @staticmethod
    def _coerce_strategy(value: Any) -> StrategyType: ...
    def _extract_entities(self, question: str, context: dict[str, Any]) -> list[Any]: ...

class LLMPlanner:
    """Asks a language model for a memory plan written as a JSON object. Strategy, intent, types, result count and query accept only listed values; the model's filters are laid over the context. Whenever the call fails or the answer cannot be used, the rule planner's plan is returned and a warning is logged once per instance."""
    def __init__(self, provider: Any, debug: bool = False) -> None: ...
    async def plan(self, question: str, context: dict[str, Any] | None = None) -> MemoryPlan:
        """The model's plan for the question and context, or the rule planner's when the answer is unusable."""
    def _parse_response(self, response: Any, context: dict[str, Any], question: str = "") -> MemoryPlan: ...
    def _degrade(self, question: str, context: dict[str, Any], reason: str) -> MemoryPlan: ...
